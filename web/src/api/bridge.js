import { translate } from '../i18n/index.js'
import { COMMANDS } from './constants.js'

// The page reaches native code only through the shell's script message
// handler "zyq". Every call resolves to an envelope {ok, value | error}; a
// failure rejects with the plain error text so views can show it unchanged.

function handler() {
  return globalThis.window?.webkit?.messageHandlers?.zyq
}

// True inside the program's window; false when the page is opened in a plain
// browser (the preview mode).
export function hasShellBridge() {
  return handler() !== undefined
}

// The rejection of every call made without the shell: an error object, so
// errorText() shows its message and callers can fall back to their own texts.
export function missingBridgeError() {
  return new Error(translate('app.noBridge'))
}

export async function invoke(cmd, args = {}) {
  const h = handler()
  if (!h) throw missingBridgeError()
  // The shell answers with the envelope's JSON text: an object handed across
  // the bridge would lose the key order of records and maps.
  const raw = await h.postMessage({ cmd, args })
  let reply = raw
  if (typeof raw === 'string') {
    try {
      reply = JSON.parse(raw)
    } catch {
      throw `no valid reply to ${cmd}`
    }
  }
  if (reply && reply.ok === true) return reply.value
  if (reply && typeof reply.error === 'string') throw reply.error
  throw `no valid reply to ${cmd}`
}

// Listeners per event name. The shell calls window.__zyqEmit(name, jsonText)
// for every event the page subscribed to with "__listen".
const listeners = new Map()

function emit(name, payloadJson) {
  const set = listeners.get(name)
  if (!set) return
  let payload
  try {
    payload = payloadJson === undefined || payloadJson === '' ? null : JSON.parse(payloadJson)
  } catch (e) {
    console.error('[ZYQ] bad event payload for', name, e)
    return
  }
  for (const fn of [...set]) {
    try {
      fn({ event: name, payload })
    } catch (e) {
      console.error('[ZYQ] event handler failed for', name, e)
    }
  }
}

if (typeof window !== 'undefined') window.__zyqEmit = emit

// Subscribes `fn` to the shell event `name` and resolves to a function that
// ends the subscription. Without the shell it rejects like a command.
export async function listen(name, fn) {
  if (!hasShellBridge()) throw missingBridgeError()
  let set = listeners.get(name)
  const first = !set
  if (first) {
    set = new Set()
    listeners.set(name, set)
  }
  set.add(fn)
  if (first) {
    try {
      await invoke(COMMANDS.listen, { event: name })
    } catch (e) {
      set.delete(fn)
      if (set.size === 0) listeners.delete(name)
      throw e
    }
  }
  return () => unlisten(name, fn)
}

export async function unlisten(name, fn) {
  const set = listeners.get(name)
  if (!set || !set.delete(fn) || set.size > 0) return
  listeners.delete(name)
  if (hasShellBridge()) await invoke(COMMANDS.unlisten, { event: name })
}
