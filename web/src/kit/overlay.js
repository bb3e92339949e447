import { computed, nextTick, onMounted, ref, watch } from 'vue'
import { fadeIn, fadeOut } from './motion.js'
import { useEscapeKey } from './escape.js'

// Stacking tiers of the overlays: dialogs and sheets, then confirms. Toasts
// and menus lie above both (see the style sheet).
export const OVERLAY_TIER = { dialog: 5000, confirm: 6000 }
const TIER_SPAN = 1000

// Lays `root` above every other open overlay of its tier, whatever the order
// of their elements in the document: an overlay opened from another one (the
// snapshot dialog from the settings) or by a deep link must never open
// beneath it. The levels come from the overlays in the document, so they
// start again at the tier's base once all are closed.
function raise(root, tier) {
  if (!root || typeof document === 'undefined') return
  const levels = [...document.querySelectorAll('.w-dialog, .w-sheet')]
    .filter((el) => el !== root)
    .map((el) => Number(el.style.zIndex))
    .filter((level) => level >= tier && level < tier + TIER_SPAN)
  root.style.zIndex = String(Math.max(tier - 1, ...levels) + 1)
}

// The open/close life of a modal overlay (dialog or sheet) bound to a
// `modelValue` prop: the mask fades, the panel runs the given enter and leave
// motions, and Escape closes it unless `canDismiss` says otherwise. Bind the
// returned `mask` and `panel` refs to the elements; the overlay lies above
// the others of its `tier` that are open when it opens.
export function useOverlay(props, emit, { enter, leave, canDismiss = () => true, tier = () => OVERLAY_TIER.dialog }) {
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
    raise(mask.value?.parentElement, tier())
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

  onMounted(() => {
    if (shown.value) raise(mask.value?.parentElement, tier())
  })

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
