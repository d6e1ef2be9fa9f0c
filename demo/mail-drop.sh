#!/bin/sh
# The demo's mail command, called as "mail-drop.sh -t" with one message on
# its standard input: instead of sending it, appends it in mbox form to
# var/mail/panel.mbox under the run-time root (QXCP_ROOT), so that the
# demo's mail (password restore links) can be read there.
#
# The message is put together in a file of its own first and appended with
# one write, so that a reader never sees half a mail and two mails sent at
# once never interleave.
set -eu
root=${QXCP_ROOT:?QXCP_ROOT names no run-time root}
mailbox=$root/var/mail/panel.mbox
mkdir -p "$(dirname "$mailbox")"
umask 077
message=$(mktemp "$mailbox.XXXXXX")
trap 'rm -f "$message"' EXIT
{
  printf 'From qxcp-panel %s\n' "$(date -u '+%a %b %e %H:%M:%S %Y')"
  # mbox quoting: a body line starting with "From " gets a ">".
  sed -e 's/^\(>*From \)/>\1/'
  printf '\n'
} > "$message"
cat "$message" >> "$mailbox"
