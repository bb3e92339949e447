// Runs inside the page before its scripts: the program's bridge, answering
// from a scenario. Replies per command: { value }, { error }, optionally with
// `delay` (ms) or `never` (no answer); { sequence: [reply, ...] } answers the
// calls in turn, the last one again once they run out; `events` lists
// [name, payload, afterMs] that the shell emits while the command runs;
// `answerAfter` names a command the reply waits for the page to send;
// `answerWhen` names a window property the reply waits for the test to set,
// so a state shown only while a command runs is seen however slow the
// machine. Like
// the shell, it answers with the envelope's JSON text. `emitOnListen` maps an
// event name to the payloads the shell delivers right after the page
// subscribes to it. Calls are recorded as {cmd, args}; replies reach the
// page through window.__zyqReply with the call's id and generation.
export function fakeShellScript(scenario) {
  const calls = []
  window.__calls = calls
  const served = {}
  const pick = (cmd) => {
    const r = scenario.replies[cmd]
    if (!r?.sequence) return r
    const n = served[cmd] ?? 0
    served[cmd] = n + 1
    return r.sequence[Math.min(n, r.sequence.length - 1)]
  }
  const reply = (cmd, args, r) => {
    if (cmd === '__listen') {
      for (const payload of scenario.emitOnListen?.[args.event] ?? []) {
        setTimeout(() => window.__zyqEmit(args.event, JSON.stringify(payload)), 50)
      }
      return { ok: true, value: null }
    }
    if (cmd === '__unlisten') return { ok: true, value: null }
    if (!r) return { ok: false, error: `Command ${cmd} not found` }
    return 'error' in r ? { ok: false, error: r.error } : { ok: true, value: r.value ?? null }
  }
  window.webkit = {
    messageHandlers: {
      zyq: {
        postMessage(message) {
          const { id, generation, cmd, args } = message
          calls.push({ cmd, args })
          const r = pick(cmd)
          for (const [name, payload, after] of r?.events ?? []) {
            setTimeout(() => window.__zyqEmit(name, JSON.stringify(payload)), after)
          }
          if (r?.never) return
          const answer = () =>
            setTimeout(() => window.__zyqReply(id, generation, JSON.stringify(reply(cmd, args, r))), r?.delay ?? 5)
          if (!r?.answerAfter && !r?.answerWhen) {
            answer()
            return
          }
          const seen = calls.length
          const ready = () =>
            r.answerWhen ? Boolean(window[r.answerWhen]) : calls.slice(seen).some((c) => c.cmd === r.answerAfter)
          const wait = () => (ready() ? answer() : setTimeout(wait, 20))
          wait()
        },
      },
    },
  }
}

export function plugin(id, extra = {}) {
  const { manifest, ...rest } = extra
  return {
    manifest: { id, name: id, description: '', current_version: '1.0.0', enabled: true, type: 'plugin', ...manifest },
    install_path: `/home/user/.zyq/profiles/default/plugins/${id}`,
    update_available: false,
    latest_version: null,
    ...rest,
  }
}

export function scenario(replies = {}, emitOnListen = {}) {
  return {
    replies: {
      get_config: { value: { plugin_directory: '/home/user/.zyq/profiles/default', auto_check_updates: true } },
      list_catalog_plugins: { value: [] },
      get_auto_update_state: { value: { available: false, current_version: '1.14.1' } },
      get_catalog_trust: { value: { sig_valid: null, source: 'none' } },
      get_kept_undo_copies: { value: [] },
      auto_scan_plugins: { value: [] },
      check_updates: { value: [] },
      __app_version: { value: '1.14.1' },
      ...replies,
    },
    emitOnListen,
  }
}
