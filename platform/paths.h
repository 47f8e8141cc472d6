// Where the stand-in platform keeps its settings and state inside the box.
#ifndef MERO_PLATFORM_PATHS_H
#define MERO_PLATFORM_PATHS_H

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

// The disks' idle timer shared by every disk (one decimal line, minutes; 0:
// never sleep).  A missing file is the box's default, 20 minutes.
#define MHOST_DISK_IDLE_TIMER MHOST_DIR "/disk_idle_timer"
// File lock settings (key="value"): max_wait_seconds caps every timed wait
// for a lock (decimals allowed); without it a caller waits as long as it asks.
#define MHOST_LOCK_CONF MHOST_DIR "/lock.conf"

#endif
