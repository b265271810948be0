#!/usr/bin/env bash
# The bash completion completes verbs, subcommands, each one's own options and the outbox's
# ids from the program's tables, and the man page has one section for each verb and the
# sections of a man page, none of them empty. Usage: completion_test.sh PROGRAM COMPLETION MANPAGE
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

offered() {  # offered "<words>": what completing them offers, one a line
    local words=$1
    local list=()
    read -ra list <<<"$words"
    # A trailing space: the cursor stands on a new, empty word.
    if [[ -z $words || $words == *" " ]]; then list+=(""); fi
    complete_words "${list[@]}"
}

expect() {  # expect "<words>" WANTED...
    local words=$1; shift
    local got; got=$(offered "$words")
    for want in "$@"; do
        grep -qx -- "$want" <<<"$got" || fail "'$words' did not offer $want (got: $(echo $got))"
    done
}

refuse() {  # refuse "<words>" UNWANTED...
    local words=$1; shift
    local got; got=$(offered "$words")
    for unwanted in "$@"; do
        if grep -qx -- "$unwanted" <<<"$got"; then fail "'$words' offered $unwanted"; fi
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
# A subcommand's own options, and only the options: not words of the help's prose.
expect "config download --" --config-url --force --json --help
refuse "config show --" --config-url --force
refuse "outbox list --" --queue
expect "config download --config-url http://127.0.0.1/x --f" --force
expect "transmit x.zip --customer-id C-1 --q" --queue

# The outbox's ids after send and drop, each once.
work=$home/work
mkdir -p "$work/fixed"
export TWSUPPORT_FIXED_DRIVES=$work/fixed TWSUPPORT_RAM_DRIVES= TWSUPPORT_COMMON_APPDATA=$work/common
"$program" generate -q -y --name Ada --email ada@example.com -o "$work/s.zip" >/dev/null ||
    fail "generate failed"
ids=()
for customer in C-1 C-2; do
    kept=$("$program" transmit "$work/s.zip" --customer-id $customer --product p --queue) ||
        fail "transmit --queue failed"
    ids+=("$(sed -n 's/.* in the outbox as \([^;]*\);.*/\1/p' <<<"$kept")")
done
[[ -n ${ids[0]} && -n ${ids[1]} ]] || fail "no outbox ids in: $kept"
expect "outbox send " "${ids[@]}"
expect "outbox drop " "${ids[@]}"
expect "outbox drop ${ids[0]} " "${ids[1]}"
refuse "outbox drop ${ids[0]} " "${ids[0]}"
refuse "outbox list " "${ids[@]}"

# The man page: its headings are those of a man page and one for each verb, in order; each
# heading has text below it; a verb's text stands once.
[ -s "$manpage" ] || fail "no man page at $manpage"
headings=$(sed -n 's/^\.S[HS] //p' "$manpage" | tr -d '"')
wanted="NAME
SYNOPSIS
DESCRIPTION
Verbs:
Settings (key=value in the files; TWSUPPORT_ and the key in upper case):
VERBS
can-upload
config
details
estimate
generate
outbox
registry
save
show
transmit
verify
EXIT STATUS
FILES
EXAMPLES"
[[ $headings == "$wanted" ]] || fail "the man page's headings are not the expected ones:
$(diff <(echo "$wanted") <(echo "$headings"))"
empty=$(awk '/^\.S[HS] / { if (heading != "" && !text) print heading; heading = $0; text = 0; next }
             /^\.(nf|fi|PP|TP|RS|RE|br)$/ || /^[[:space:]]*$/ { next }
             { text = 1 }
             END { if (heading != "" && !text) print heading }' "$manpage")
[[ -z $empty ]] || fail "empty headings in the man page: $empty"
count=$(grep -c "The outbox keeps support files" "$manpage")
[[ $count -eq 1 ]] || fail "the outbox's text stands $count times in the man page"
grep -q -- "--add-tree" "$manpage" || fail "the man page lacks the options"
grep -q '^\.SH "EXIT STATUS"' "$manpage" && grep -q "^twsupport generate" "$manpage" ||
    fail "the man page lacks its exit statuses or examples"

exit $((failures > 0))
