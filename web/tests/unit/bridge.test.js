import { afterEach, describe, expect, it, vi } from 'vitest'
import { isProxy, reactive } from 'vue'
import { hasShellBridge, invoke, listen } from '../../src/api/bridge.js'

// A shell that answers each call later through the page's resolver, with the
// envelope as JSON text; `reply` returning undefined leaves the call waiting.
function installShell(reply) {
  const calls = []
  window.webkit = {
    messageHandlers: {
      zyq: {
        postMessage: (msg) => {
          calls.push(msg)
          const r = reply(msg)
          if (r === undefined) return
          const text = typeof r === 'string' ? r : JSON.stringify(r)
          setTimeout(() => window.__zyqReply(msg.id, msg.generation, text), 0)
        },
      },
    },
  }
  return calls
}

// What `promise` has settled to once pending callbacks have run, or 'pending'.
async function state(promise) {
  let outcome = 'pending'
  promise.then(
    (value) => (outcome = { value }),
    (error) => (outcome = { error }),
  )
  await new Promise((resolve) => setTimeout(resolve, 0))
  return outcome
}

afterEach(() => {
  delete window.webkit
})

describe('bridge', () => {
  it('knows whether the shell is there', () => {
    expect(hasShellBridge()).toBe(false)
    installShell(() => ({ ok: true, value: null }))
    expect(hasShellBridge()).toBe(true)
  })

  it('unwraps replies and rejects with the plain error text', async () => {
    const calls = installShell((m) =>
      m.cmd === 'good' ? { ok: true, value: { n: 1 } } : { ok: false, error: '其他错误: boom' },
    )
    await expect(invoke('good', { a: 1 })).resolves.toEqual({ n: 1 })
    await expect(invoke('bad')).rejects.toBe('其他错误: boom')
    expect(calls[0]).toEqual({ id: expect.any(String), generation: expect.any(String), cmd: 'good', args: { a: 1 } })
    expect(calls[1].args).toEqual({})
  })

  it('reads envelopes sent as JSON text and keeps the key order', async () => {
    installShell((m) =>
      m.cmd === 'good'
        ? '{"ok":true,"value":{"zeta":1,"alpha":2}}'
        : m.cmd === 'bad'
          ? '{"ok":false,"error":"IO错误: x"}'
          : 'not json',
    )
    const value = await invoke('good')
    expect(Object.keys(value)).toEqual(['zeta', 'alpha'])
    await expect(invoke('bad')).rejects.toBe('IO错误: x')
    await expect(invoke('broken')).rejects.toBe('no valid reply to broken')
  })

  it('settles a call only with a reply to its own id and document', async () => {
    const calls = installShell(() => undefined)
    const first = invoke('first')
    const second = invoke('second')
    const [a, b] = calls
    expect(a.id).not.toBe(b.id)
    expect(a.generation).toBe(b.generation)
    const ok = (value) => JSON.stringify({ ok: true, value })
    const cases = [
      // A reply meant for the document this one replaced, with the same id.
      { reply: [a.id, `${a.generation}-earlier`, ok('old')], first: 'pending', second: 'pending' },
      { reply: [a.id, '', ok('old')], first: 'pending', second: 'pending' },
      { reply: [a.id, undefined, ok('old')], first: 'pending', second: 'pending' },
      { reply: ['no-such-call', a.generation, ok('none')], first: 'pending', second: 'pending' },
      // Replies may come in any order.
      { reply: [b.id, b.generation, ok(2)], first: 'pending', second: { value: 2 } },
      { reply: [a.id, a.generation, ok(1)], first: { value: 1 }, second: { value: 2 } },
      // A call is settled once; a second reply changes nothing.
      { reply: [a.id, a.generation, JSON.stringify({ ok: false, error: 'again' })], first: { value: 1 }, second: { value: 2 } },
    ]
    for (const c of cases) {
      window.__zyqReply(...c.reply)
      expect(await state(first), JSON.stringify(c.reply)).toEqual(c.first)
      expect(await state(second), JSON.stringify(c.reply)).toEqual(c.second)
    }
  })

  // The shell reads each message as JSON and drops one it cannot read, as
  // the program's handler does.
  it('refuses at once arguments that cannot become JSON, and sends reactive records as plain data', async () => {
    const calls = []
    window.webkit = {
      messageHandlers: {
        zyq: {
          postMessage: (msg) => {
            let text
            try {
              text = JSON.stringify(msg)
            } catch {
              return
            }
            calls.push(msg)
            const { args } = JSON.parse(text)
            setTimeout(() => window.__zyqReply(msg.id, msg.generation, JSON.stringify({ ok: true, value: args })), 0)
          },
        },
      },
    }
    const cycle = { a: 1 }
    cycle.self = cycle
    const cases = [
      { args: cycle, says: 'cannot send the arguments of cmd: ' },
      { args: { pluginId: 'x', done: () => {} }, says: 'cannot send the arguments of cmd: "done" is a function' },
      { args: { n: 1n }, says: 'cannot send the arguments of cmd: ' },
      { args: { tag: Symbol('s') }, says: 'cannot send the arguments of cmd: "tag" is a symbol' },
      { args: () => {}, says: 'cannot send the arguments of cmd: the record is a function' },
    ]
    for (const c of cases) {
      const outcome = await state(invoke('cmd', c.args))
      expect(outcome.error?.message ?? outcome, c.says).toContain(c.says)
    }
    expect(calls).toEqual([])

    const config = reactive({ newConfig: { plugin_directory: '/p', auto_check_updates: true } })
    await expect(invoke('update_config', config)).resolves.toEqual({ newConfig: { plugin_directory: '/p', auto_check_updates: true } })
    expect(isProxy(calls[0].args)).toBe(false)
  })

  it('subscribes once per event and parses payload text', async () => {
    const calls = installShell(() => ({ ok: true, value: null }))
    const a = vi.fn()
    const b = vi.fn()
    const offA = await listen('scan-progress', a)
    const offB = await listen('scan-progress', b)
    window.__zyqEmit('scan-progress', '{"done":3}')
    expect(a).toHaveBeenCalledWith({ event: 'scan-progress', payload: { done: 3 } })
    expect(b).toHaveBeenCalledTimes(1)
    await offA()
    await offB()
    window.__zyqEmit('scan-progress', '1')
    expect(a).toHaveBeenCalledTimes(1)
    expect(calls.map((c) => c.cmd)).toEqual(['__listen', '__unlisten'])
  })
})
