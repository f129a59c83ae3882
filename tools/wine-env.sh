# Sourced by the test scripts: a private Wine prefix with the crash debugger off,
# so a crashing test program fails at once instead of waiting for a debugger.
sv_wine_prefix() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # A WoW64 Wine has 64-bit prefixes only; 32-bit programs see their own
  # registry view there, so the debugger is turned off in both views.
  if [ -n "${SV_WOW64_ROOT:-}" ]; then export WINEARCH=win64; else export WINEARCH=win32; fi
  if [ ! -f "$WINEPREFIX/.sv-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    sv_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1
    sv_reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /f >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.sv-ready"
  fi
}

# wine reg, for the view the 32-bit tests read: under a WoW64 Wine the change
# is also made in the 32-bit view (where that fails, the 64-bit result holds).
sv_reg() {
  wine reg "$@"
  local status=$?
  if [ -n "${SV_WOW64_ROOT:-}" ]; then
    wine reg "$@" /reg:32 || true
  fi
  return $status
}

# Starts the server of WINEPREFIX to stay (reusing one left running) and
# Wine's own services, all with their input and output away from the caller's:
# a service started later by a test program would inherit that program's
# output pipe and keep CTest waiting after the program ended. wineserver -k
# stops them.
sv_wine_start() {
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}
