// Starts an event subscription without waiting for it: a refused one is only
// logged, the page works on without the event.
export function subscribe(start, handler) {
  start(handler).catch((e) => console.error('[ZYQ] event subscription failed:', e))
}
