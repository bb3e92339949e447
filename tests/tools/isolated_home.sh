# Sourced by the invoke-command scripts: a scratch home, settings, data and
# temporary folder of the script's own, removed on exit, and no proxy from
# the caller's environment.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  TMPDIR="$work/tmp"
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
