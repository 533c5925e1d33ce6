#!/usr/bin/env bash
# Prepares a web server tree for the data root and writes its configuration:
#   <server-dir>/conf/httpd.conf   the installer's configuration lines in Apache 2.4 form
#   <server-dir>/cgi-bin/          copies of tvq-www-manager (and batchgen when built)
#   <server-dir>/www/              the document root
#   <server-dir>/logs/             the server's logs and pid file (run as root: root's only)
#   <server-dir>/run/              the server's runtime folder and the CGI daemon's socket
# The machine's own Apache configuration is never read or touched. Run as root, the
# configuration makes Apache run the CGI programs as www-data, the server tree is
# root's, and the data root (and TVQ_SYSROOT when set) is shared with that group:
# folders 2770, files group-writable; --data-root-ready leaves both as they are (the
# run script made them for the manager's account).
# Prints the path of the configuration file.
#
# Usage: make-httpd-conf.sh [--port N] [--listen ADDR|any] [--data-root-ready] <server-dir> <ALLUSERSPROFILE-dir> <build-dir>
#        make-httpd-conf.sh --check [--port N] [--listen ADDR|any]
#   --port    the port to listen on; default 80 when it can be bound on all
#             interfaces, else the first port from 8080 up that can (the ports of
#             the system's COM-port fields, 5000 to 5009, and of the network
#             printers, 2013 and 3121, lie below)
#   --listen  the IPv4 address to listen on (default 127.0.0.1); "any" listens on all
#   --check   only checks the options and TVQ_BATCH_SECONDS (exit 0, or 2 with why)
# TVQ_BATCH_SECONDS, when set, is a number of seconds from 1 to 570.
set -euo pipefail
usage="usage: $0 [--port N] [--listen ADDR|any] [--data-root-ready] <server-dir> <ALLUSERSPROFILE-dir> <build-dir>"
port=""
listen="127.0.0.1"
share_data_root=1
check_only=0
first_fallback_port=8080
wrong() { echo "$1" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
  --port | --listen) [ $# -ge 2 ] || wrong "$1 needs a value: $usage" ;;&
  --port) port="$2"; shift 2 ;;
  --listen) listen="$2"; shift 2 ;;
  --data-root-ready) share_data_root=0; shift ;;
  --check) check_only=1; shift ;;
  --*) wrong "$usage" ;;
  *) break ;;
  esac
done
case "$port" in
"") ;;
*[!0-9]* | 0* | ??????*) wrong "--port takes a port number from 1 to 65535, not \"$port\"" ;;
*) [ "$port" -le 65535 ] || wrong "--port takes a port number from 1 to 65535, not \"$port\"" ;;
esac
# An IPv4 address in dotted form (Apache's Listen takes an address, not a name).
ipv4() {
  local IFS=. part parts
  [[ "$1" =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || return 1
  read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    [[ "$part" != 0?* ]] && [ "$part" -le 255 ] || return 1
  done
}
[ "$listen" = any ] || ipv4 "$listen" ||
  wrong "--listen takes an IPv4 address (such as 192.168.1.10) or \"any\", not \"$listen\""
# TVQ_BATCH_SECONDS, when set here, lowers batchgen's own time limit under this server.
if [ -n "${TVQ_BATCH_SECONDS:-}" ]; then
  case "$TVQ_BATCH_SECONDS" in
  *[!0-9]* | 0*) ok=0 ;;
  *) ok=1; [ "${#TVQ_BATCH_SECONDS}" -le 3 ] && [ "$TVQ_BATCH_SECONDS" -le 570 ] || ok=0 ;;
  esac
  [ "$ok" -eq 1 ] || wrong "TVQ_BATCH_SECONDS lowers the web batch's limit of 570 s: it takes a number of seconds from 1 to 570, not \"$TVQ_BATCH_SECONDS\""
fi
[ "$check_only" -eq 0 ] || exit 0
[ $# -eq 3 ] || wrong "$usage"
[ -d "$2" ] || { echo "$2 is not a folder: give the ALLUSERSPROFILE folder that holds TVQ/Editor (make-dataroot.sh makes it)" >&2; exit 1; }
[ -d "$3" ] || { echo "$3 is not a folder: give the build folder" >&2; exit 1; }
server="$(mkdir -p "$1" && cd "$1" && pwd)"
profile="$(cd "$2" && pwd)"
build="$(cd "$3" && pwd)"
root="$profile/TVQ/Editor"
modules=/usr/lib/apache2/modules
web_user=www-data

[ -d "$root/tmp/editor" ] || { echo "$root is not a data root (make-dataroot.sh first)" >&2; exit 1; }
[ -x "$build/tvq-www-manager" ] || { echo "$build/tvq-www-manager is missing: build it first" >&2; exit 1; }
[ -d "$modules" ] || { echo "Apache modules not found in $modules (package apache2)" >&2; exit 1; }

# A port is free when a TCP socket can be bound to it on all interfaces (the
# installer's test; its fallback from 5000 would meet the COM-port fields' ports when
# a printer-mode manager runs beside this server). It binds as Apache
# does (SO_REUSEADDR): connections that closed lately do not make a port look taken.
port_free() {
  python3 -c 'import socket,sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("", int(sys.argv[1])))
except OSError:
    sys.exit(1)' "$1"
}
if [ -z "$port" ]; then
  if port_free 80; then
    port=80
  else
    port=$first_fallback_port
    until port_free "$port"; do
      port=$((port + 1))
      [ "$port" -le 65535 ] || { echo "no free port from $first_fallback_port up" >&2; exit 1; }
    done
  fi
fi
if [ "$listen" = any ]; then listen_line="Listen $port"; else listen_line="Listen $listen:$port"; fi

as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1
if [ "$as_root" -eq 1 ]; then
  # Apache reads, runs and writes here as root: nothing of it may be the CGI user's.
  for d in "$server" "$server/conf" "$server/cgi-bin" "$server/www" "$server/run" "$server/logs"; do
    if [ -L "$d" ]; then rm -f "$d"; fi
  done
  chown -h root:root "$server"
  chmod 0755 "$server"
fi
mkdir -p "$server/conf" "$server/cgi-bin" "$server/www" "$server/run" "$server/logs"
for p in tvq-www-manager batchgen; do
  if [ -x "$build/$p" ]; then
    rm -f "$server/cgi-bin/$p"
    cp "$build/$p" "$server/cgi-bin/$p"
  fi
done

batch_seconds_line=""
if [ -n "${TVQ_BATCH_SECONDS:-}" ]; then
  batch_seconds_line="    SetEnv TVQ_BATCH_SECONDS $TVQ_BATCH_SECONDS
"
fi

conf="$server/conf/httpd.conf"
{
  echo "# Generated by make-httpd-conf.sh for the data root $root"
  # Debian's builds of the template's modules that Apache 2.4 has (log_config and
  # unixd are built in), with the event MPM and the CGI daemon.
  for m in mpm_event authz_core authn_core cgid actions alias asis auth_basic authn_file \
           authz_groupfile authz_host authz_user autoindex dir env include mime negotiation setenvif \
           reqtimeout; do
    echo "LoadModule ${m}_module $modules/mod_$m.so"
  done
  echo "PassEnv TEMP"
  echo "PassEnv ALLUSERSPROFILE"
  echo "PassEnv TVQ_SYSROOT"
  echo "ServerName 127.0.0.1"
  if [ "$as_root" -eq 1 ]; then
    echo "User $web_user"
    echo "Group $web_user"
  fi
  cat <<CONF
DefaultRuntimeDir "$server/run"
ScriptSock "$server/run/cgid.sock"
<Directory />
    Options FollowSymLinks
    AllowOverride None
    Require all denied
</Directory>
DirectoryIndex index.html
<Files ".ht*">
    Require all denied
</Files>
# A client gets 5 s for its request line and headers (up to 20 s while it keeps
# sending) and 10 s for its body (up to 60 s); then the connection is closed.
# Connections are taken at once (no deferred accept, which would hold a silent
# client in the kernel for about 30 s before these limits start).
AcceptFilter http none
RequestReadTimeout handshake=5 header=5-20,MinRate=500 body=10-60,MinRate=500
Timeout 60
# Slow clients take a worker each until their time is up: far more workers than a
# few hundred of them can hold, ready at the start.
ServerLimit 16
ThreadLimit 64
ThreadsPerChild 64
StartServers 8
MinSpareThreads 64
MaxSpareThreads 1024
MaxRequestWorkers 1024
# The batch page waits up to 600 s for batchgen, which answers only at its end.
<Files "batchgen">
    CGIDScriptTimeout 600
$batch_seconds_line</Files>
LogLevel warn
LogFormat "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"" combined
LogFormat "%h %l %u %t \"%r\" %>s %b" common
LogFormat "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %I %O" combinedio
TypesConfig /etc/mime.types
AddType application/x-compress .Z
AddType application/x-gzip .gz .tgz
$listen_line
ServerRoot "$server/"
DocumentRoot "$server/www"
ErrorLog "$server/logs/error.log"
CustomLog "$server/logs/access.log" common
PidFile "$server/logs/httpd.pid"
<Directory "$server/www">
Options Indexes FollowSymLinks
AllowOverride None
Require all granted
</Directory>
ScriptAlias /cgi-bin/ "$server/cgi-bin/"
<Directory "$server/cgi-bin/">
AllowOverride None
Options None
Require all granted
# The programs read at most 64 KiB of a body: a body over 1 MiB is answered 413
# here, before any of them starts.
LimitRequestBody 1048576
</Directory>
CONF
  for pair in "/editor_tmp:tmp/editor" "/projects:projects" "/loginImages:loginImages" \
              "/barcodesPreview:help/Barcodes-Preview" "/fonts:fonts"; do
    alias="${pair%%:*}"
    folder="$root/${pair#*:}"
    echo "Alias $alias \"$folder\""
    echo "<Directory \"$folder\">"
    echo "AllowOverride None"
    echo "Options Indexes FollowSymLinks MultiViews ExecCGI"
    echo "Require all granted"
    echo "</Directory>"
  done
} > "$conf"

if [ "$as_root" -eq 1 ]; then
  # The CGI user shares the data root (and the fixed paths under TVQ_SYSROOT)
  # through the group; new files and folders inherit it.
  share() { python3 "$(dirname "$0")/tree-owner.py" share "$1" "$web_user"; }
  if [ "$share_data_root" -eq 1 ]; then
    share "$profile/TVQ"
    if [ -n "${TVQ_SYSROOT:-}" ] && [ -d "$TVQ_SYSROOT" ]; then share "$TVQ_SYSROOT"; fi
  fi
  chown -R -h root:"$web_user" "$server"
  chmod 0755 "$server"
  chmod 0750 "$server/conf" "$server/cgi-bin" "$server/www" "$server/run"
  chown -h root:root "$server/logs"
  chmod 0700 "$server/logs"
  chmod 0750 "$server"/cgi-bin/*
  for d in "$root/tmp/editor" "$server/cgi-bin"; do
    if ! runuser -u "$web_user" -- test -x "$d"; then
      echo "$web_user cannot enter $d: make the folders above it enterable" >&2
      exit 1
    fi
  done
fi
echo "$conf"
