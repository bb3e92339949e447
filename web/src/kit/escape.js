import { onBeforeUnmount, watch } from 'vue'

// Listens for Escape on the window before any other handler while `active`
// holds, and stops the key's further travel. Every open dialog and sheet
// listens this way, so one Escape closes every open one that is not busy.
export function useEscapeKey(active, handler) {
  let listening = false
  const onKey = (event) => {
    if (event.key !== 'Escape' && event.key !== 'Esc') return
    event.stopPropagation()
    handler(event)
  }
  const set = (on) => {
    if (typeof window === 'undefined' || on === listening) return
    listening = on
    if (on) window.addEventListener('keydown', onKey, true)
    else window.removeEventListener('keydown', onKey, true)
  }
  watch(active, (on) => set(Boolean(on)), { immediate: true })
  onBeforeUnmount(() => set(false))
}
