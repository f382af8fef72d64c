#!/usr/bin/env bash
# The demo: builds what is missing, starts the local marketplace sandbox on a free loopback port, writes a run
# directory whose hosts.ini points at it, fills an item list from a sandbox shop, and then opens the window
# (when there is a display) or copies the list headless and shows where the files went.
#
#   scripts/demo.sh              window when a display is available, headless otherwise
#   scripts/demo.sh --headless   always headless
#   scripts/demo.sh --own-keys   as a seller without a vendor service: the sandbox hands out no credentials
#                                list, and an app key of the seller's own is added with quillop-cli credentials
#   scripts/demo.sh --https      the marketplace over TLS only, as it is served today (with either of the above)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

headless=0
own_keys=0
https=0
for argument in "$@"; do
    case "$argument" in
    --headless) headless=1 ;;
    --own-keys) own_keys=1 ;;
    --https) https=1 ;;
    *)
        echo "usage: scripts/demo.sh [--headless] [--own-keys] [--https]" >&2
        exit 2
        ;;
    esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=1
fi

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(quillop-cli quillop-sandbox)
if [ "$headless" = 0 ]; then targets+=(quillop); fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"

run="$root/demo-run"
rm -rf "$run"
mkdir -p "$run/options"

# The sandbox prints "listening on 127.0.0.1:PORT" once it accepts requests (and ", tls 127.0.0.1:PORT" with
# TLS). Over TLS its throwaway authority is trusted through SSL_CERT_FILE, for this run only.
sandbox_out=$(mktemp)
sandbox_options=()
keys_file=""
if [ "$own_keys" = 1 ]; then
    # The seller's app key as the open platform would have issued it; the sandbox's gateway is told of it
    # through a file only we can read, and never sees it on a command line.
    demo_key=21000001
    demo_secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
    keys_file=$(mktemp)
    chmod 600 "$keys_file"
    printf '%s %s\n' "$demo_key" "$demo_secret" >"$keys_file"
    sandbox_options=(--no-vendor-service --credentials "$keys_file")
fi
if [ "$https" = 1 ]; then
    sandbox_options+=(--https-only --tls-authority-file "$run/authority.pem")
    export SSL_CERT_FILE="$run/authority.pem"
fi
build/sandbox/quillop-sandbox --port 0 --items 40 --list-file "$run/catalog.txt" "${sandbox_options[@]}" \
    >"$sandbox_out" 2>&1 &
sandbox_pid=$!
cleanup() {
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    rm -f "$sandbox_out"
    if [ -n "$keys_file" ]; then rm -f "$keys_file"; fi
}
trap cleanup EXIT
port=""
for _ in $(seq 1 100); do
    port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$sandbox_out" | cut -d: -f2 || true)
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the sandbox did not start:" >&2
    cat "$sandbox_out" >&2
    exit 1
fi
echo "sandbox listening on 127.0.0.1:$port"
scheme=http://
host_scheme=
if [ "$https" = 1 ]; then
    port=$(grep -o 'tls 127.0.0.1:[0-9]*' "$sandbox_out" | cut -d: -f2)
    scheme=https://
    host_scheme=https://
    echo "the marketplace over TLS on 127.0.0.1:$port"
fi

printf '[HOSTS]\r\nvendorServiceBase=%svendor.localhost:%s/qzmv_api/\r\napiGatewayHost=%sgw.localhost:%s\r\nitemPageHost=%sitem.localhost:%s\r\nmallItemPageHost=%sdetail.localhost:%s\r\n[PAGES]\r\nnewsPage=%svendor.localhost:%s/news.htm\r\nhelpPage=%svendor.localhost:%s/help.htm\r\nshopAddress=%sshop1.localhost:%s/\r\n' \
    "$scheme" "$port" "$host_scheme" "$port" "$host_scheme" "$port" "$host_scheme" "$port" "$scheme" "$port" \
    "$scheme" "$port" "$scheme" "$port" >"$run/options/hosts.ini"
# Description pictures on, layout 5.
printf '[DL_PIC]\r\ndownload=\xd5\xe6\r\nfall=3\r\n[SAVE]\r\ntype=5\r\n' >"$run/options/options.ini"

if [ "$own_keys" = 1 ]; then
    # printf is the shell's own: the secret reaches quillop-cli on its standard input only.
    printf '%s\n' "$demo_secret" | build/src/quillop-cli credentials add "$demo_key" --run-dir "$run"
    build/src/quillop-cli credentials test --run-dir "$run"
fi

fill_list() {
    if build/src/quillop-cli add --mode shop --run-dir "$run" --list "$run/list.txt" \
        "${scheme}shop1.localhost:$port/" >"$run/add.log" 2>&1; then
        return 0
    fi
    echo "reading the shop failed (see $run/add.log); using the sandbox's catalog instead" >&2
    cp "$run/catalog.txt" "$run/list.txt"
}
fill_list
echo "item list: $run/list.txt ($(grep -c '' "$run/list.txt") items)"

if [ "$headless" = 0 ]; then
    echo "opening the window (run directory $run)."
    echo "In the window: 导入 and choose $run/list.txt (or 店铺采集, the shop button, 添加到列表), then 开始采集."
    build/src/quillop --run-dir "$run"
    exit 0
fi

build/src/quillop-cli copy --list "$run/list.txt" --save "$run/items.csv" --run-dir "$run"
echo
echo "import file: $run/items.csv"
echo "pictures:    $run/items/ ($(find "$run/items" -type f | wc -l) files)"
