#!/usr/bin/env bash
# The bash completion completes verbs and each verb's options from the program's help, and
# the man page carries every verb. Usage: completion_test.sh PROGRAM COMPLETION MANPAGE
set -u
program=$1 completion=$2 manpage=$3
failures=0
fail() { echo "completion_test: $*" >&2; failures=$((failures + 1)); }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

# Completes the words as bash would with the cursor at the end of the last one.
complete_words() {
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$(($# ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _twsupport "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}

expect() {  # expect "<words>" WANTED...
    local words=$1; shift
    local list=()
    read -ra list <<<"$words"
    # A trailing space: the cursor stands on a new, empty word.
    if [[ -z $words || $words == *" " ]]; then list+=(""); fi
    local got; got=$(complete_words "${list[@]}")
    for want in "$@"; do
        grep -qx -- "$want" <<<"$got" || fail "'$words' did not offer $want (got: $(echo $got))"
    done
}

expect "ge" generate
expect "" generate transmit show verify save help
expect "help tr" transmit
expect "generate --add-t" --add-tree
expect "generate --" --json --quiet --verbose --output --yes --add --add-key
expect "transmit x.zip --cu" --customer-id
expect "estimate --speed a" adsllow adslmed adslhigh
expect "config " show get download where
expect "registry s" set
expect "outbox " list send drop

[ -s "$manpage" ] || fail "no man page at $manpage"
for verb in generate transmit show verify save details config registry estimate can-upload outbox; do
    grep -q "^\.SS $verb\$" "$manpage" || fail "the man page has no section for $verb"
done
grep -q -- "--add-tree" "$manpage" || fail "the man page lacks the options"

exit $((failures > 0))
