// Starts an event subscription without waiting for it: a refused one is only
// logged, the page works on without the event. Resolves to the subscription's
// end, which does nothing after a refusal. `kind` names the subscription in
// the log line.
export function subscribe(start, handler, kind = 'event') {
  return start(handler).catch((e) => {
    console.error(`[ZYQ] ${kind} subscription failed:`, e)
    return () => {}
  })
}

// Subscriptions made once for the life of their owner: the first call of the
// returned function makes them (with that call's arguments), every later one,
// such as a start-up retried after a failure, does nothing, so no event is
// ever handled twice.
export function subscribeOnce(subscribeAll) {
  let made = false
  return (...args) => {
    if (made) return
    made = true
    subscribeAll(...args)
  }
}
