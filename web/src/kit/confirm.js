import { shallowRef } from 'vue'

// At most one confirmation is pending; a new request settles the previous one
// with false, so no caller waits forever.
const state = shallowRef(null)
let lastId = 0

function settle(value) {
  const pending = state.value
  if (!pending) return
  state.value = null
  pending.resolve(value)
}

function confirm(options = {}) {
  settle(false)
  return new Promise((resolve) => {
    state.value = { ...options, closeOnMask: options.closeOnMask ?? false, id: ++lastId, resolve }
  })
}

const service = {
  state,
  confirm,
  accept: () => settle(true),
  cancel: () => settle(false),
}

export function useConfirm() {
  return service
}
