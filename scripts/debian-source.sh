# Sourced by the scripts that fetch source packages from Debian with a private apt state, so the
# machine's own apt lists and cache are left untouched.

# Sets debian_mirror (the main archive) and debian_security_mirror (may stay empty) from the
# machine's apt configuration; fails when no main archive is configured.
debian_mirrors() {
  debian_mirror="" debian_security_mirror=""
  local f key val _
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    while read -r key val _; do
      [ "$key" = "URIs:" ] || continue
      if [[ "$val" == *security* ]]; then [ -n "$debian_security_mirror" ] || debian_security_mirror=$val
      else [ -n "$debian_mirror" ] || debian_mirror=$val; fi
    done < "$f"
  done
  if [ -z "$debian_mirror" ] && [ -f /etc/apt/sources.list ]; then
    debian_mirror=$(awk '$1=="deb" { for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\// && $i !~ /security/) { print $i; exit } }' /etc/apt/sources.list)
  fi
  [ -n "$debian_mirror" ]
}

# Makes the private apt state under WORK (whose sources.list the caller writes) and sets apt_opts,
# the options that point apt-get and apt-cache at it.
private_apt_state() {
  local work=$1
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
  apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root)
}
