import { createPendingRequest } from './pendingRequest.js'

// A replaced or dismissed confirmation answers false.
const { state, request, settle } = createPendingRequest(false)

const service = {
  state,
  confirm: (options = {}) => request({ ...options, closeOnMask: options.closeOnMask ?? false }),
  accept: () => settle(true),
  cancel: () => settle(false),
}

export function useConfirm() {
  return service
}
