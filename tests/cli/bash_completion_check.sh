#!/usr/bin/env bash
# The bash completion of relvane-cli, as bash calls it: COMP_LINE, COMP_POINT, COMP_WORDS and
# COMP_CWORD set for a line typed up to the cursor, the completion function run, COMPREPLY
# compared with what must be offered.
#   bash_completion_check.sh COMPLETION_FILE RELVANE_CLI
set -u
completion=$1
program=$(realpath "$2")
source "$completion" || exit 1
[[ $(complete -p relvane-cli) == "complete -F _relvane_cli relvane-cli" ]] || { echo "not registered"; exit 1; }
PATH="$(dirname "$program"):$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.cfg B.CFG car.json fw.bin out.hex notes.txt "two words.cfg" bus.log
mkdir sub
failures=0

# Splits the line at blanks and at the shell's word-break characters, as bash does for COMP_WORDS.
complete_line()
{
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=()
    local rest=$COMP_LINE word
    while [[ -n $rest ]]; do
        rest=${rest#"${rest%%[! ]*}"}
        [[ -z $rest ]] && break
        if [[ $rest == [:=]* ]]; then
            COMP_WORDS+=("${rest:0:1}")
            rest=${rest:1}
        elif [[ $rest == \"* ]]; then
            word=${rest:1}
            word=${word%%\"*}
            COMP_WORDS+=("\"$word\"")
            rest=${rest:${#word}+2}
        else
            word=${rest%%[ :=]*}
            COMP_WORDS+=("$word")
            rest=${rest:${#word}}
        fi
    done
    [[ $COMP_LINE == *[\ :=] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _relvane_cli
}

expect()
{
    local line=$1
    shift
    complete_line "$line"
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [[ $got != "$expected" ]]; then
        printf 'FAIL [%s]\n  expected: %s\n  got:      %s\n' "$line" "$(echo $expected)" "$(echo $got)"
        failures=$((failures + 1))
    fi
}

# Commands from the program's own help, and the options of the command being typed.
expect "relvane-cli fi" firmware
expect "relvane-cli s" send set settings show simulate
expect "relvane-cli --yes re" read replay reset
expect "relvane-cli help fi" firmware
expect "relvane-cli firmware x.bin --re" --reset-after
expect "relvane-cli monitor --c" --candump --config
# Only the options the command takes, not the ones its help text mentions (replay's help names
# monitor --candump, read's help -o - and --json together).
expect "relvane-cli replay bus.log --c" --count
expect "relvane-cli replay bus.log --" --adapter --count --device --echo --filter --help --loop --rate --seconds \
    --settings --speed --yes
expect "relvane-cli read -" -o --output --admin-out --json --config --adapter --device --speed --settings --yes --help
expect "relvane-cli check a.cfg --" --settings --yes --help
expect "relvane-cli show --j" --json
expect "relvane-cli --s" --settings --speed
# Files of the kind each argument takes, and folders (bash quotes file names itself).
expect "relvane-cli show " a.cfg B.CFG "two words.cfg" sub
expect "relvane-cli diff a.cfg t" "two words.cfg"
expect "relvane-cli set a.cfg "
expect "relvane-cli build " car.json sub
expect "relvane-cli build car.json -o " a.cfg B.CFG "two words.cfg" sub
expect "relvane-cli hex a.cfg -o " out.hex sub
expect "relvane-cli dbc " a.cfg B.CFG "two words.cfg" sub
expect "relvane-cli dbc a.cfg -o " sub
expect "relvane-cli firmware " fw.bin sub
expect "relvane-cli write a.cfg --admin " fw.bin sub
expect "relvane-cli replay " bus.log sub
expect "relvane-cli replay bus.log "
expect "relvane-cli replay bus.log --rate "
expect "relvane-cli replay bus.log --l" --loop
expect "relvane-cli decode " bus.log sub
expect "relvane-cli decode bus.log --" --config --help --json --settings --yes
expect "relvane-cli wa" watch
expect "relvane-cli read --config a" a.cfg
# Adapter names as they must be typed, and the devices of the adapter on the line.
expect "relvane-cli read --adapter " socketcan peak pcan canusb slcan j2534 efi sim "Peak\\ CAN\\ Adapter" \
    "CAN\\ USB\\ Adapter" "EFI\\ CAN\\ Adapter" "SocketCAN\\ Adapter" "Simulated\\ Panel"
expect "relvane-cli read --adapter s" socketcan slcan sim
expect "relvane-cli read --adapter Si" "Simulated\\ Panel"
expect "relvane-cli read --adapter Peak\\ C" "Peak\\ CAN\\ Adapter"
expect "relvane-cli --adapter \"Peak CAN Adapter\" reset --device Peak\\ CAN\\ -\\ USB\\ 3" "Peak\\ CAN\\ -\\ USB\\ 3"
expect "relvane-cli monitor --adapter SocketCAN\\ Adapter --device virtualcan:" can0 can1
# A short name or another spelling of an adapter lists the same devices.
expect "relvane-cli monitor --adapter socketcan --device virtualcan:" can0 can1
expect "relvane-cli --adapter PCAN reset --device Peak\\ CAN\\ -\\ USB\\ 3" "Peak\\ CAN\\ -\\ USB\\ 3"
# Without --adapter, the adapter of the settings file the line names.
printf '[interfaceadaptertype]\n  ADAPTER = "Peak CAN Adapter"\n' > peak.ini
expect "relvane-cli --settings peak.ini read --device " "Peak\\ CAN\\ -\\ USB\\ "{1..8}
printf '[InterfaceAdapterType]\nAdapter=SocketCAN Adapter\n' > socketcan.ini
expect "relvane-cli read --settings socketcan.ini --device virtualcan:" can0 can1
expect "relvane-cli reset --speed " 10k 20k 50k 125k 250k 500k 1000k
expect "relvane-cli reset --speed 1" 10k 125k 1000k
# The settings command's names, and the values of those that have a list.
expect "relvane-cli settings " adapter= speed= product= tx-id= rx-id=
expect "relvane-cli settings speed=500k p" product=
expect "relvane-cli settings speed=" 10k 20k 50k 125k 250k 500k 1000k
expect "relvane-cli settings adapter=E" "EFI\\ CAN\\ Adapter"
expect "relvane-cli settings adapter=p" peak pcan
expect "relvane-cli settings product=" PXU1 PXU2
expect "relvane-cli settings tx-id="
expect "relvane-cli firmware fw.bin --product " PXU1 PXU2
expect "relvane-cli simulate --product K" KLB
expect "relvane-cli monitor --seconds "

[[ $failures -eq 0 ]] && echo "all completions as expected"
exit $((failures > 0))
