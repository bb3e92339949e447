import { hasShellBridge } from './bridge.js'
import { translate } from '../i18n/index.js'

// A wrapper whose work needs the program: inside its window `call` runs, in
// the preview mode (the page in a plain browser) `outside` answers instead.
// The choice is made at each call.
export function withShell(call, outside) {
  return (...args) => (hasShellBridge() ? call(...args) : outside(...args))
}

// The preview mode's answer of a wrapper that refuses: a rejection with an
// error object holding the text of `key` in the current language.
export function refusal(key) {
  return () => Promise.reject(new Error(translate(key)))
}

// The preview mode's answer of a harmless subscription: an end that does
// nothing, and the callback never runs.
export async function noSubscription() {
  return () => {}
}
