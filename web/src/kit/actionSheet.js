import { createPendingRequest } from './pendingRequest.js'

// A replaced or dismissed action sheet answers null.
const { state, request, settle } = createPendingRequest(null)

const service = {
  state,
  actionSheet: (options = {}) => request(options),
  pick: (value) => settle(value),
  cancel: () => settle(null),
}

export function useActionSheet() {
  return service
}
