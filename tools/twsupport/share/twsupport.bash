# bash completion for twsupport. The program itself answers from the tables that parse its
# command line ("twsupport __complete WORDS..."): the verbs, the subcommands, each verb's
# options and the outbox's ids; this file adds the values of options and file names.

_twsupport() {
    local cur prev words cword
    _init_completion || return
    local program=${words[0]}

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
            --size | --add-key | --exclude)
            return ;;
    esac

    local offered
    offered=$("$program" __complete "${words[@]:1:cword}" 2>/dev/null)
    if [[ -n $offered || $cur == -* || $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$offered" -- "$cur"))
        return
    fi
    case ${words[1]} in
        registry)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "get set delete export" -- "$cur"))
            ;;
        outbox)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "list send drop" -- "$cur"))
            ;;
        estimate | details | config | help) ;;
        *) _filedir ;;
    esac
}

complete -F _twsupport twsupport
