// Must not compile: hubsim never sees src/.
#include "util/json_text.h"
