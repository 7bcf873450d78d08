# shellcheck shell=sh
# Sourced by tests/support/private_tmp.sh and scripts/run-tests.sh (POSIX sh).
#
# mount_private_tmp NAME FOLDER...
#   In a mount namespace of the caller's own, mounts an empty tmpfs named NAME
#   on /tmp and binds each FOLDER that lives under /tmp (a checkout or a build
#   folder cloned there) back to its own path on top of it, so the empty /tmp
#   hides everything but them. The folders are reached through a descriptor of
#   the /tmp that is being covered, opened before the mount; mount must not
#   canonicalise that path, or it would resolve to the new, empty /tmp.
#   Returns 1 when /tmp stays as it was, 2 when a folder could not be kept in
#   the new one (the reason on stderr).
mount_private_tmp() {
    _mpt_name="$1"
    shift
    _mpt_keep=""
    # The list of folders to keep is one a line.
    _mpt_ifs="$IFS"
    _mpt_glob=+f
    case "$-" in *f*) _mpt_glob=-f ;; esac
    set -f
    IFS='
'
    for _mpt_folder in "$@"; do
        [ -n "$_mpt_folder" ] || continue
        case "$_mpt_folder" in *"
"*) echo "a folder to keep has a line break in its name" >&2; IFS="$_mpt_ifs"; set "$_mpt_glob"; return 1 ;; esac
        _mpt_folder="$(cd "$_mpt_folder" 2>/dev/null && pwd -P)" || continue
        case "$_mpt_folder/" in
            /tmp/)
                echo "the folder /tmp itself cannot be kept in a /tmp of its own" >&2
                IFS="$_mpt_ifs"
                set "$_mpt_glob"
                return 1
                ;;
            /tmp/*) ;;
            *) continue ;;
        esac
        # A folder inside one already kept comes with it.
        _mpt_inside=0
        for _mpt_kept in $_mpt_keep; do
            case "$_mpt_folder/" in "$_mpt_kept"/*) _mpt_inside=1 ;; esac
        done
        [ "$_mpt_inside" -eq 1 ] || _mpt_keep="$_mpt_keep$_mpt_folder
"
    done
    _mpt_status=0
    exec 9</tmp
    if ! mount -t tmpfs -o mode=1777 "$_mpt_name" /tmp; then
        _mpt_keep=""
        _mpt_status=1
    fi
    for _mpt_kept in $_mpt_keep; do
        if ! mkdir -p "$_mpt_kept" ||
            ! mount --no-canonicalize --bind "/proc/self/fd/9/${_mpt_kept#/tmp/}" "$_mpt_kept"; then
            echo "could not keep $_mpt_kept in the new /tmp" >&2
            _mpt_status=2
        fi
    done
    IFS="$_mpt_ifs"
    set "$_mpt_glob"
    exec 9<&-
    return "$_mpt_status"
}
