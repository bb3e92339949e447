// The text that a failure shows to the user: a native rejection is already the
// display text; an error object gives its message; a rejection that carries no
// text gives the caller's fallback, so no toast is ever empty.
export function errorText(reason, fallback) {
  if (reason === undefined || reason === null) return fallback
  if (typeof reason === 'string') return reason || fallback
  if (reason instanceof Error || (typeof reason === 'object' && typeof reason.message === 'string')) {
    return reason.message || fallback
  }
  return String(reason)
}

// A failure as "kind: message" for an error object (the dialogs that show the
// preview-mode refusals read "Error: ..."), and a native text unchanged.
export function failureText(reason) {
  if (typeof reason === 'string') return reason
  if (reason === undefined || reason === null) return ''
  return String(reason)
}
