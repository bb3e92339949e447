import { commandApi } from '../api/commands.js'

// Opens an address in the user's browser. Every caller ignores a failure.
export function openAddress(url) {
  commandApi.openExternal(url).catch(() => {})
}
