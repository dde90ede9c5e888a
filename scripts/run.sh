#!/usr/bin/env bash
# Builds the program and starts it; arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Without a display the program could not show a window (it says so itself
# and ends with status 2): say it before a build that would be in vain.
platform_chosen=
platform=
x_display=${DISPLAY:-}
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  case ${args[i]} in
    -platform | --platform) platform_chosen=1 platform=${args[i + 1]} ;;
    -display | --display) platform_chosen=1 x_display=${args[i + 1]} ;;
  esac
done
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} && -z $platform_chosen ]]; then
  echo "run.sh: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
       "start Nimbrel from a desktop session, or over ssh with X forwarding (ssh -X)" >&2
  exit 2
fi

# A display that is named must also answer. The probes connect and hang up
# at once, with perl's sockets (perl-base is part of every Debian system).
x_answers() { # DISPLAY value: [host]:number[.screen], "unix:number" or a socket path
  perl -MSocket=:all -e '
    my $d = shift;
    $SIG{ALRM} = sub { exit 1 };
    alarm 10;
    sub local_socket { socket(my $s, AF_UNIX, SOCK_STREAM, 0) or return 0; return connect($s, pack_sockaddr_un(shift)) }
    if ($d =~ m{^/}) { exit(local_socket($d) ? 0 : 1) }
    $d =~ m{^(?:[a-z]+/)?(\[[^\]]*\]|[^:]*):(\d+)(?:\.\d+)?$}i or exit 1;
    my ($host, $n) = ($1, $2);
    $host =~ s/^\[(.*)\]$/$1/;
    if ($host eq "" || $host eq "unix") {
      exit 0 if local_socket("\0/tmp/.X11-unix/X$n") || local_socket("/tmp/.X11-unix/X$n");
      exit 1;
    }
    my ($err, @addrs) = getaddrinfo($host, 6000 + $n, {socktype => SOCK_STREAM});
    exit 1 if $err;
    for my $a (@addrs) {
      socket(my $s, $a->{family}, $a->{socktype}, $a->{protocol}) or next;
      exit 0 if connect($s, $a->{addr});
    }
    exit 1;
  ' "$1"
}
wayland_answers() { # WAYLAND_DISPLAY value, "wayland-0" when empty
  local name=${1:-wayland-0} path
  if [[ $name == /* ]]; then
    path=$name
  elif [[ -n ${XDG_RUNTIME_DIR:-} ]]; then
    path=$XDG_RUNTIME_DIR/$name
  else
    return 1
  fi
  perl -MSocket=:all -e 'socket(my $s, AF_UNIX, SOCK_STREAM, 0) or exit 1;
                         exit(connect($s, pack_sockaddr_un(shift)) ? 0 : 1)' "$path"
}

# The platforms Qt tries, in its order: the chosen one(s), else X, after
# Wayland in a Wayland session.
[[ -n $platform ]] || platform=${QT_QPA_PLATFORM:-}
if [[ -z $platform ]]; then
  if [[ -n ${WAYLAND_DISPLAY:-} || ${XDG_SESSION_TYPE:-} == wayland ]]; then platform="wayland;xcb"; else platform=xcb; fi
fi
answered=
unanswered=()
IFS=';' read -ra candidates <<<"$platform"
for candidate in "${candidates[@]}"; do
  name=${candidate%%:*}
  name=${name,,}
  case $name in
    "") continue ;;
    xcb)
      if [[ -n $x_display ]] && x_answers "$x_display"; then answered=1; break; fi
      if [[ -n $x_display ]]; then unanswered+=("the X display \"$x_display\""); else unanswered+=("an X display (DISPLAY is not set)"); fi
      ;;
    wayland*)
      if [[ -n ${WAYLAND_SOCKET:-} ]] || wayland_answers "${WAYLAND_DISPLAY:-}"; then answered=1; break; fi
      unanswered+=("the Wayland display \"${WAYLAND_DISPLAY:-wayland-0}\"")
      ;;
    *) answered=1; break ;; # a platform without a display server, the user's choice
  esac
done
if [[ -z $answered && ${#unanswered[@]} -gt 0 ]]; then
  joined=${unanswered[0]}
  for ((i = 1; i < ${#unanswered[@]}; i++)); do joined+=" or ${unanswered[i]}"; done
  echo "run.sh: cannot connect to $joined;" \
       "start Nimbrel from a desktop session, or over ssh with X forwarding (ssh -X)" >&2
  exit 2
fi

bash "$root/scripts/build.sh" --target nimbrel
exec "$root/build/src/app/nimbrel" "$@"
