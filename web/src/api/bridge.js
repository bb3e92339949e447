import { translate } from '../i18n/index.js'
import { COMMANDS } from './constants.js'

// The page reaches native code only through the shell's script message
// handler "zyq", which takes no reply: the page posts {id, generation, cmd,
// args} and the shell later calls window.__zyqReply(id, generation, text)
// once with the JSON text of an envelope {ok, value | error}. A failure
// rejects with the plain error text so views can show it unchanged.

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

// This document's mark on its calls. A reply can reach the document that
// replaced the one that called (a reload while the reply was on its way);
// only replies carrying this mark settle anything here.
function newGeneration() {
  const bytes = new Uint8Array(16)
  globalThis.crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

const generation = newGeneration()
let lastId = 0
// Calls that wait for their replies, by id.
const waiting = new Map()

function settle(id, replyGeneration, envelopeText) {
  if (replyGeneration !== generation) return
  const call = waiting.get(id)
  if (!call) return
  waiting.delete(id)
  // The envelope comes as JSON text so that records and maps keep their key
  // order.
  let reply
  try {
    reply = JSON.parse(envelopeText)
  } catch {
    reply = undefined
  }
  if (reply && reply.ok === true) call.resolve(reply.value)
  else if (reply && typeof reply.error === 'string') call.reject(reply.error)
  else call.reject(`no valid reply to ${call.cmd}`)
}

if (typeof window !== 'undefined') window.__zyqReply = settle

// The arguments as plain JSON data, the only form the shell reads. A value
// that JSON cannot carry (a function, a symbol, a cycle, a big integer) would
// leave the call unanswered: it fails here, at once, with a text that names
// the command. A reactive record goes as a plain copy of its data.
function plainArgs(cmd, args) {
  let text
  try {
    text = JSON.stringify(args, (key, value) => {
      if (typeof value === 'function' || typeof value === 'symbol') {
        throw new TypeError(`${key ? `"${key}"` : 'the record'} is a ${typeof value}`)
      }
      return value
    })
  } catch (e) {
    throw new Error(`cannot send the arguments of ${cmd}: ${e instanceof Error ? e.message : String(e)}`)
  }
  if (text === undefined) throw new Error(`cannot send the arguments of ${cmd}: they are no JSON value`)
  return JSON.parse(text)
}

export async function invoke(cmd, args = {}) {
  const h = handler()
  if (!h) throw missingBridgeError()
  const plain = plainArgs(cmd, args)
  const id = String(++lastId)
  const reply = new Promise((resolve, reject) => waiting.set(id, { cmd, resolve, reject }))
  try {
    h.postMessage({ id, generation, cmd, args: plain })
  } catch (e) {
    waiting.delete(id)
    throw e
  }
  return reply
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
