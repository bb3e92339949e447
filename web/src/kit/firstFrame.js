// Runs `work` once the document's first frame has been painted, so that work
// that holds the main thread for a while does not keep the window empty. A
// page that is not shown gets no animation frames: it runs the work at once,
// and a frame that never comes holds the work back for `wait` ms at most.
export function afterFirstFrame(work, wait) {
  let done = false
  const once = () => {
    if (done) return
    done = true
    work()
  }
  if (document.visibilityState !== 'visible') {
    once()
    return
  }
  requestAnimationFrame(() => setTimeout(once))
  setTimeout(once, wait)
}
