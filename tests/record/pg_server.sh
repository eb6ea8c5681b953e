#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, in a folder of theirs: reached only
# through a Unix socket in that folder, by the user "orva" with a password
# that only the password file DIR/pgpass holds. The server runs as an
# unprivileged user: as root (CI) "nobody", as anyone else that user.
#
#   pg_server.sh start DIR   makes the cluster when DIR has none, starts it,
#                            prints the connection string
#   pg_server.sh stop DIR    stops it (fast: open sessions are ended)
#
# With ORVA_PG_PORT set it also listens on 127.0.0.1 at that port, for a
# client that has no Unix socket (a Windows program under wine), and takes
# TLS there with a certificate of its own (made once with openssl): the
# connection string printed is then the one for that address.
#
# Exits 77 when Debian's server binaries (the postgresql package) are missing.
set -euo pipefail
what=$1
dir=$2
bin=${ORVA_PG_BIN:-}
if [ -z "$bin" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do [ -x "$candidate/initdb" ] && bin=$candidate; done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "no PostgreSQL server binaries (/usr/lib/postgresql/*/bin/initdb): install Debian's postgresql package"
  exit 77
fi

# initdb and pg_ctl refuse to run as root.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- "$@"
  else
    "$@"
  fi
}

case "$what" in
  start)
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      mkdir -p "$dir"
      # The socket and the cluster are the server user's; the client (this
      # user) reads the password from a file of its own, private as libpq wants.
      password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
      printf '%s\n' "$password" >"$dir/password"
      printf '*:*:*:orva:%s\n' "$password" >"$dir/pgpass"
      chmod 600 "$dir/pgpass"
      if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$dir" "$dir/password"
        # The server user passes through the test's own folder (0700) to its own.
        chmod o+x "$(dirname "$dir")"
      fi
      as_server "$bin/initdb" -D "$dir/data" -U orva --pwfile="$dir/password" -E UTF8 --no-sync \
        --auth-local=scram-sha-256 --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log"; exit 1; }
      rm -f "$dir/password"
    fi
    listen="-c listen_addresses="
    if [ -n "${ORVA_PG_PORT:-}" ]; then
      if [ ! -f "$dir/data/server.key" ]; then
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=localhost \
          -keyout "$dir/server.key" -out "$dir/server.crt" >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log"; exit 1; }
        chmod 600 "$dir/server.key"
        [ "$(id -u)" -eq 0 ] && chown nobody "$dir/server.key" "$dir/server.crt"
        as_server cp "$dir/server.key" "$dir/server.crt" "$dir/data/"
      fi
      listen="-c listen_addresses=127.0.0.1 -p $ORVA_PG_PORT -c ssl=on"
    fi
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir $listen -c fsync=off -c max_connections=40" start >/dev/null ||
      { cat "$dir/server.log"; exit 1; }
    if [ -n "${ORVA_PG_PORT:-}" ]; then
      echo "host=127.0.0.1 port=$ORVA_PG_PORT dbname=postgres user=orva sslmode=require"
    else
      echo "host=$dir dbname=postgres user=orva"
    fi
    ;;
  stop)
    as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
