// A stand-in for the program's bridge, answering as the shell does: later,
// through window.__zyqReply with the call's id and generation and the
// envelope's JSON text. Replies per command (a value, an error text, or a
// function of the arguments); every call recorded in order as {cmd, args}.
export function installFakeShell(replies = {}) {
  const calls = []
  const envelope = (cmd, args) => {
    if (cmd === '__listen' || cmd === '__unlisten') return Promise.resolve({ ok: true, value: null })
    const reply = replies[cmd]
    if (reply === undefined) return Promise.resolve({ ok: false, error: `Command ${cmd} not found` })
    return Promise.resolve()
      .then(() => (typeof reply === 'function' ? reply(args) : reply))
      .then(
        (r) => (r && Object.hasOwn(r, 'error') ? { ok: false, error: r.error } : { ok: true, value: r?.value ?? null }),
        (e) => ({ ok: false, error: String(e) }),
      )
  }
  const handler = {
    postMessage(message) {
      const { id, generation, cmd, args } = message
      calls.push({ cmd, args })
      envelope(cmd, args).then((e) => window.__zyqReply(id, generation, JSON.stringify(e)))
    },
  }
  window.webkit = { messageHandlers: { zyq: handler } }
  return {
    calls,
    commands: () => calls.map((c) => c.cmd),
    // Delivers an event the way the shell does: name and JSON text.
    emit: (name, payload) => window.__zyqEmit(name, JSON.stringify(payload)),
  }
}

export function removeFakeShell() {
  delete window.webkit
}

export function plugin(id, extra = {}) {
  const { manifest, ...rest } = extra
  return {
    manifest: { id, name: id, current_version: '1.0.0', enabled: true, type: 'plugin', ...manifest },
    install_path: `/plugins/${id}`,
    update_available: false,
    latest_version: null,
    ...rest,
  }
}

export const ok = (value) => ({ value })
export const fail = (error) => ({ error })

// Settles every pending promise callback (several rounds for chained awaits).
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

// Makes the motion helpers finish at once.
export function preferReducedMotion() {
  window.matchMedia = (query) => ({
    matches: query.includes('prefers-reduced-motion'),
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })
}

// Lets the motion helpers animate, as in the window.
export function allowMotion() {
  window.matchMedia = (query) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })
}
