const ITEM_HEIGHT = 40
const PADDING = 12
const GAP = 6
const MARGIN = 8

// Where a dropdown menu opens: below its trigger, or above it when it would
// pass the window's bottom; kept 8 px inside the window's edges.
export function placeMenu({ trigger, itemCount, width = 168, align = 'left', viewport }) {
  const w = width || 168
  const h = ITEM_HEIGHT * itemCount + PADDING
  let top = trigger.bottom + GAP
  if (top + h > viewport.height - MARGIN) top = Math.max(MARGIN, trigger.top - h - GAP)
  let left = align === 'right' ? trigger.right - w : trigger.left
  left = Math.min(Math.max(left, MARGIN), Math.max(MARGIN, viewport.width - w - MARGIN))
  return { top, left, minWidth: w }
}
