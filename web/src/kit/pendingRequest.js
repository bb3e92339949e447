import { shallowRef } from 'vue'

// At most one request is pending; a new request settles the previous one with
// `dismissed`, so no caller waits forever.
export function createPendingRequest(dismissed) {
  const state = shallowRef(null)
  let lastId = 0

  function settle(value) {
    const pending = state.value
    if (!pending) return
    state.value = null
    pending.resolve(value)
  }

  function request(options) {
    settle(dismissed)
    return new Promise((resolve) => {
      state.value = { ...options, id: ++lastId, resolve }
    })
  }

  return { state, request, settle }
}
