#!/usr/bin/env bash
# Writes km7ctl(1) from the program's own help, so that the two never say
# different things: help2man turns `km7ctl --help` into the page, the help
# of each command (`km7ctl COMMAND --help`, and of config's own commands)
# becomes the COMMANDS section, and the include file adds what the help has
# no room for (files, environment, see also).
#
#   km7ctl-man.sh KM7CTL INCLUDE OUT
set -euo pipefail
ctl=$1
include=$2
out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command names listed under "Subcommands:" in a help text.
commands() {
  awk '/^Subcommands:/ { on = 1; next }
       on && /^$/ { exit }
       on && /^  [a-z]/ { print $1 }'
}

# One command's help as a subsection: its usage line as the heading, its
# description, then its positionals and options (without --help) as tagged
# paragraphs. The footer every command shares is left out: it is the page's.
command_section() {
  awk '
    function flush() {
      if (label != "") {
        gsub(/-/, "\\-", label)
        printf ".TP\n.B %s\n%s\n", label, text
      }
      label = ""; text = ""
    }
    NR == 1, /^Usage: / {
      if ($0 ~ /^Usage: /) {
        usage = substr($0, 8)
        printf ".SS \"%s\"\n", usage
        if (description != "") print description
        next
      }
      description = description (description == "" ? "" : "\n") $0
      next
    }
    /^(Positionals|Options|Subcommands):$/ { flush(); section = $0; next }
    /^Options of every command/ || /^Exit status:/ { flush(); exit }
    /^$/ { flush(); next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      split_at = match(line, /  +/)
      if (split_at) { label = substr(line, 1, split_at - 1); text = substr(line, split_at + RLENGTH) }
      else { label = line; text = "" }
      if (label ~ /^-h,--help$/) label = ""
      if (section == "Subcommands:") { label = ""; text = "" }
      next
    }
    /^   +/ { sub(/^ +/, ""); if (label != "") text = text (text == "" ? "" : "\n") $0; next }
    END { flush() }
  ' | escape_except_requests
}

# Escapes the help text inside a section but keeps the requests (.SS, .TP,
# .B) that command_section wrote.
escape_except_requests() {
  sed -e '/^\.\(SS\|TP\|B\) \?/!{s/\\/\\e/g;s/^\([.'"'"']\)/\\\&\1/}'
}

{
  echo "[COMMANDS]"
  echo "Each command takes the options above, before or after its name, and its own:"
  for c in $("$ctl" --help | commands); do
    "$ctl" "$c" --help > "$work/help"
    command_section < "$work/help"
    for sub in $(commands < "$work/help"); do
      "$ctl" "$c" "$sub" --help | command_section
    done
  done
  cat "$include"
} > "$work/km7ctl.h2m"

help2man --no-info --section 1 --source KM-7-TL \
  --name "manage a KM-7-TL multiplexer from the command line" \
  --include "$work/km7ctl.h2m" --output "$work/km7ctl.1" "$ctl"
# The exit status table of the help is a section of its own in a manual.
sed -e 's/^\.SS "Exit status:"$/.SH "EXIT STATUS"/' -e 's/^\.SS "Subcommands:"$/.SS "Commands:"/' \
  "$work/km7ctl.1" > "$out"
