export { locale, setLocale, toggleLocale, translate } from './locale.js'
export { formatCount, formatDateTime } from './formats.js'
export { CATEGORY_LABELS, CATEGORY_PALETTE, categoryBadgeStyle, categoryColor, categoryLabel } from './categories.js'
