# bash completion for twsupport. The verbs and each verb's options are read from the
# program's own help, so that the completion knows every verb that the program knows.

_twsupport_verbs() {
    "$1" --help 2>/dev/null |
        awk '/^Verbs:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }'
}

_twsupport_options() {
    "$1" "$2" --help 2>/dev/null |
        grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z0-9]*' | tr -d ' ,' | sort -u
}

_twsupport() {
    local cur prev words cword
    _init_completion || return
    local program=${words[0]}

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$(_twsupport_verbs "$program") help --help --version" -- "$cur"))
        return
    fi
    local verb=${words[1]}
    if [[ $verb == help ]]; then
        [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "$(_twsupport_verbs "$program")" -- "$cur"))
        return
    fi

    case $prev in
        --speed)
            COMPREPLY=($(compgen -W "dialup isdn dualisdn adsllow adslmed adslhigh t1" -- "$cur"))
            return ;;
        --type)
            COMPREPLY=($(compgen -W "string expand dword qword binary multi" -- "$cur"))
            return ;;
        --add-tree)
            _filedir -d
            return ;;
        -o | --output | --add | --body-file)
            _filedir
            return ;;
        --name | --company | --address | --email | --telephone | --support-id | --subject | \
            --body | --message | --customer-id | --product | --product-data | --config-url | \
            --size | --add-key)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_twsupport_options "$program" "$verb")" -- "$cur"))
        return
    fi
    case $verb in
        config)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "show get download where" -- "$cur"))
            ;;
        registry)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "get set delete export" -- "$cur"))
            ;;
        outbox)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "list send drop" -- "$cur"))
            ;;
        estimate | details) ;;
        *) _filedir ;;
    esac
}

complete -F _twsupport twsupport
