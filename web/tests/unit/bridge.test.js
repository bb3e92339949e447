import { afterEach, describe, expect, it, vi } from 'vitest'
import { hasShellBridge, invoke, listen } from '../../src/api/bridge.js'

function installShell(reply) {
  const calls = []
  window.webkit = {
    messageHandlers: {
      zyq: {
        postMessage: (msg) => {
          calls.push(msg)
          return Promise.resolve(reply(msg))
        },
      },
    },
  }
  return calls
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
    expect(calls[0]).toEqual({ cmd: 'good', args: { a: 1 } })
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
