// Must not compile: the platform sees of src/ only src/host/.
#include "util/json_text.h"
