# Sourced by the training scripts: need_packages NAME... installs the Debian packages among NAME
# that are missing.
need_packages() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        echo "training: installing$missing"
        if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo=sudo; fi
        $sudo apt-get install -y --no-install-recommends $missing
    fi
}
