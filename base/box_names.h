// The box's shared names and paths: every unit of the library, the platform,
// hubsim and the tools that needs one of these takes it from here, so that
// none has a copy of its own.  Plain macros of string literals, so that they
// join other literals ("..." SZ_X "...") and compile in C and C++ alike.
#ifndef MERO_BASE_BOX_NAMES_H
#define MERO_BASE_BOX_NAMES_H

// ---- the HUB client's names and files ---------------------------------------

// Credential store applications: the HUB server, and the notification centre
// that keeps a copy of the same connection.
#define SZ_HUB_APPLICATION "MERO.HUB"
#define SZ_NOTIFICATION_CENTER_APPLICATION "MERO.NotificationCenter"
// The box's own settings folder.
#define SZ_MERO_ETC_DIR "/usr/mero/etc"
// The box's ways of reaching its HUB server, written at the join.
#define SZ_HUB_SERVER_CONNECTION_FILE "/usr/mero/etc/hubserverconnection.json"
// Exists while the HUB server cannot be reached.
#define SZ_HUB_CONNECT_FAILED_MARKER "/tmp/hubclientconnectfailed"
// The client info store (key="value") and its lock file.
#define SZ_CLIENT_INFO_FILE "/tmp/hub_client.info"
#define SZ_CLIENT_INFO_LOCK "/tmp/hub_client.info.lock"
// The box's host configuration (key="value"), with the joined flag.
#define SZ_HOST_CONF "/etc/meroinfo.conf"
#define SZK_JOIN_ARK_HUB "join_ark_hub"
// Held by the host's join and leave flows for their whole run, so that one
// runs at a time per box (a bounded wait, see tools/merohubctl/join_lock.h).
#define SZ_HUB_JOIN_LOCK SZ_MERO_ETC_DIR "/hub_join.lock"
// The box's factory facts.
#define SZ_DEFAULTS_INFO_FILE "/etc.defaults/meroinfo.conf"
#define SZ_DEFAULTS_VERSION_FILE "/etc.defaults/VERSION"
// Programs of the box at fixed paths.
#define SZ_MERO_APP_NOTIFY_BIN "/usr/mero/bin/meroappnotify"
#define SZ_TOUCH_BIN "/bin/touch"
#define SZ_RM_BIN "/bin/rm"
// The notification argument a HUB notification carries the server's name in.
#define SZ_HUB_SERVER_PLACEHOLDER "%HUB_SERVER%"

// ---- the stand-in platform's own places -------------------------------------

#define MHOST_DIR "/usr/mero/host"
// Request class settings (key="value"): connect_timeout, total_timeout
// (seconds), max_answer_bytes, ca_file, proxy, proxy_user, proxy_password.
#define MHOST_REQUEST_CONF MHOST_DIR "/request.conf"
// CA certificates the box trusts besides the system store (PEM).
#define MHOST_CA_FILE MHOST_DIR "/ca.pem"
// Credential records and sessions (SQLite, mode 0600).
#define MHOST_CRED_DB MHOST_DIR "/credential.db"
// Notification texts by tag (sectioned: [TAG] then title="..." text="...").
#define MHOST_NOTIFY_TAGS MHOST_DIR "/notify_tags.conf"
// Every notification sent, one JSON object a line.
#define MHOST_NOTIFY_LOG MHOST_DIR "/notifications.jsonl"
// Badge state of the administration desktop (JSON), kept by meroappnotify.
#define MHOST_BADGE_STATE MHOST_DIR "/badge.json"
// Serial numbers of the box (first line of each file).
#define MHOST_SERIAL MHOST_DIR "/serial"
#define MHOST_CUSTOM_SERIAL MHOST_DIR "/custom_serial"
// Web-server settings (key="value"): http_port, https_port.
#define MHOST_WEBSERVER_CONF MHOST_DIR "/webserver.conf"
// Local WebAPI handlers: programs named "<API>.<method>".
#define MHOST_WEBAPI_DIR MHOST_DIR "/webapi"
// Faults for other processes of the box (see platform/merohost_fault.h).
#define MHOST_FAULT_FILE MHOST_DIR "/faults"

// ---- the disks' idle time ----------------------------------------------------

// Who was handed which idle time (key="value": process id, idle time) and
// the lock file around every read and change of it.
#define SZ_HUB_IDLE_TIME_FILE "/tmp/hub_idle_time"
#define SZ_HUB_IDLE_TIME_LOCK "/tmp/hub_idle_time.lock"
// The stand-in's disks' idle timer shared by every disk (one decimal line,
// minutes; 0: never sleep).  A missing file is the box's default, 20 minutes.
#define MHOST_DISK_IDLE_TIMER MHOST_DIR "/disk_idle_timer"
// File lock settings (key="value"): max_wait_seconds caps every wait for a
// lock of the stand-in (decimals allowed); without it a timed caller waits as
// long as it asks, any other lock at most merobase::DL_LOCK_WAIT_SECONDS.
#define MHOST_LOCK_CONF MHOST_DIR "/lock.conf"
// ---- the HUB service account -------------------------------------------------

// The HUB configuration folder, made with the service account and removed with it.
#define SZ_HUB_CONF_DIR "/usr/mero/etc/HUB/"
// Held while the service account is deleted.
#define SZ_USER_LOCK "/tmp/userlock"
// The target of the file-protocol services, reloaded when the account changes.
#define SZ_FILE_PROTOCOL_TARGET "file-protocol.target"

// ---- the stand-in platform's accounts, preferences and services ---------------

// The account files: "name:x:uid:gid:description:home:shell",
// "name:x:gid:member,member" and
// "name:hash:lastchange:min:max:warn:inactive:expire:" (mode 0600), and the
// lock that readers take shared and writers exclusive.
#define MHOST_ACCOUNTS_DIR MHOST_DIR "/accounts"
#define MHOST_PASSWD_FILE MHOST_ACCOUNTS_DIR "/passwd"
#define MHOST_GROUP_FILE MHOST_ACCOUNTS_DIR "/group"
#define MHOST_SHADOW_FILE MHOST_ACCOUNTS_DIR "/shadow"
#define MHOST_ACCOUNTS_LOCK MHOST_ACCOUNTS_DIR "/.lock"
// Extra administrator groups by application (key="value": name="group,group").
#define MHOST_EXTRA_ADMIN_CONF MHOST_ACCOUNTS_DIR "/extra_admin.conf"
// Account settings (key="value"): max_local_accounts, the most local accounts
// (user id 1024 and over) the box may have; 1024 when not set.
#define MHOST_ACCOUNTS_CONF MHOST_DIR "/accounts.conf"
// The web desktop's per-user preference folders: MHOST_PREFERENCE_DIR/<name>.
#define MHOST_PREFERENCE_DIR "/var/services/homes/@preference"
// The service manager's units, one key="value" file each, and its lock.
#define MHOST_SERVICES_DIR MHOST_DIR "/services"
#define MHOST_SERVICES_LOCK MHOST_SERVICES_DIR "/.lock"

// ---- the stand-in platform's web sessions and plugin sets ------------------------

// Web sessions, one key="value" file each (sid, user, index_kind, index_name,
// created), named by the session ID, and their lock.
#define MHOST_SESSIONS_DIR MHOST_DIR "/sessions"
#define MHOST_SESSIONS_LOCK MHOST_SESSIONS_DIR "/.lock"
// Plugin sets: MHOST_PLUGINS_DIR/<owner>/<set>/ holds the set's plugins
// (executables, run in name order); what they print goes to MHOST_PLUGINS_LOG.
#define MHOST_PLUGINS_DIR MHOST_DIR "/plugins"
#define MHOST_PLUGINS_LOG MHOST_DIR "/plugins.log"
// The box's own local WebAPI handlers, installed with the box (a handler of
// the same name in MHOST_WEBAPI_DIR comes first).
#define MHOST_BOX_WEBAPI_DIR "/usr/mero/webapi"

// ---- leaving the HUB server -------------------------------------------------------

#define SZK_ARK_HUB_SELF "ark_hub_self_join"
// The client daemons of a joined box (units of the service manager).
#define SZ_HUB_CACHE_DAEMON "merocacheclient"
#define SZ_HUB_GPO_DAEMON "merogpoclient"
// Web-session index names of the HUB server's sessions (index kind 13).
#define SZ_HUB_SESSION_CLIENT "MERO.HUB.Client"
#define SZ_HUB_SESSION_CLIENT_MACHINE "MERO.HUB.Client.Machine"

// ---- the web desktop's string tables -----------------------------------------

// The desktop's languages, in the order the HUB client sends its log texts.
#define SZ_WEBMAN_LANGUAGES "chs,cht,csy,dan,enu,fre,ger,hun,ita,jpn,krn,nld,nor,plk,ptb,ptg,rus,spn,sve,trk"
// The language whose table stands in for a message another table lacks.
#define SZ_WEBMAN_FALLBACK_LANGUAGE "enu"
// One table per language (sectioned file), "%s" the language code.
#define SZ_WEBMAN_TEXTS_DIR "/usr/mero/meroman/webman/texts"
#define SZ_WEBMAN_STRINGS_FORMAT SZ_WEBMAN_TEXTS_DIR "/%s/strings"

#endif
