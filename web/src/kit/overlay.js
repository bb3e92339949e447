import { computed, nextTick, ref, watch } from 'vue'
import { fadeIn, fadeOut } from './motion.js'
import { useEscapeKey } from './escape.js'

// The open/close life of a modal overlay (dialog or sheet) bound to a
// `modelValue` prop: the mask fades, the panel runs the given enter and leave
// motions, and Escape closes it unless `canDismiss` says otherwise. Bind the
// returned `mask` and `panel` refs to the elements.
export function useOverlay(props, emit, { enter, leave, canDismiss = () => true }) {
  // An overlay created already open (a host's) shows at once, without the
  // entrance.
  const shown = ref(props.modelValue)
  const closing = ref(false)
  const mask = ref(null)
  const panel = ref(null)

  async function open() {
    closing.value = false
    shown.value = true
    await nextTick()
    fadeIn(mask.value)
    enter(panel.value)
  }

  // The parent learns of the close when it starts; the element goes away when
  // the leave motion ends.
  function close() {
    if (!shown.value || closing.value) return
    closing.value = true
    fadeOut(mask.value)
    emit('update:modelValue', false)
    leave(panel.value, {
      onComplete: () => {
        if (!closing.value) return
        closing.value = false
        shown.value = false
      },
    })
  }

  watch(
    () => props.modelValue,
    (value) => {
      if (value && (!shown.value || closing.value)) open()
      else if (!value) close()
    },
  )

  useEscapeKey(
    computed(() => shown.value && !closing.value),
    () => {
      if (canDismiss()) close()
    },
  )

  return { shown, mask, panel, close }
}
