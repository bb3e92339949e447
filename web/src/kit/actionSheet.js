import { shallowRef } from 'vue'

// At most one action sheet is pending; a new request settles the previous one
// with null (dismissed).
const state = shallowRef(null)
let lastId = 0

function settle(value) {
  const pending = state.value
  if (!pending) return
  state.value = null
  pending.resolve(value)
}

function actionSheet(options = {}) {
  settle(null)
  return new Promise((resolve) => {
    state.value = { ...options, id: ++lastId, resolve }
  })
}

const service = {
  state,
  actionSheet,
  pick: (value) => settle(value),
  cancel: () => settle(null),
}

export function useActionSheet() {
  return service
}
