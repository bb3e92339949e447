import { AGENT_CORE } from '../api/constants.js'
import { categoryLabel } from '../i18n/index.js'

export const MARKET_SORTS = ['default', 'stars', 'downloads', 'latest']

// The lower-cased id of each plugin and, for a scoped or nested id, the part
// after its last "/": a catalog record named either way belongs to it.
function idNames(plugins) {
  const names = new Set()
  for (const p of plugins) {
    const id = String(p.manifest?.id ?? '').toLowerCase()
    names.add(id)
    const tail = id.slice(id.lastIndexOf('/') + 1)
    if (tail) names.add(tail)
  }
  return names
}

export function installedNames(plugins) {
  return idNames(plugins)
}

export function updatableNames(plugins) {
  return idNames(plugins.filter((p) => p.update_available && p.manifest?.type !== AGENT_CORE))
}

export function recordIn(names, record) {
  return names.has(String(record.name ?? '').toLowerCase()) || (record.npm != null && names.has(String(record.npm).toLowerCase()))
}

// The title a card shows: the package's own name without its scope.
export function marketTitle(name) {
  const tail = String(name ?? '').slice(String(name ?? '').lastIndexOf('/') + 1)
  return tail || String(name ?? '')
}

// The description in the page's language, the other language next, then none.
export function marketDescription(record, language) {
  const [first, second] = language === 'en' ? [record.desc_en, record.desc_zh] : [record.desc_zh, record.desc_en]
  return first || second || ''
}

function matchesText(record, q) {
  const fields = [record.name, record.desc_zh, record.desc_en, categoryLabel(record.category)]
  return fields.some((f) => String(f ?? '').toLowerCase().includes(q))
}

const collator = () => new Intl.Collator(undefined)

// The records the market shows, in order, before paging.
export function marketMatches(records, { search = '', category = null, sort = 'default', updatable = new Set() }) {
  let list = records
  if (category) list = list.filter((r) => r.category === category)
  const q = search.trim().toLowerCase()
  if (q) list = list.filter((r) => matchesText(r, q))
  list = [...list]
  if (sort === 'stars') list.sort((a, b) => (b.stars ?? 0) - (a.stars ?? 0))
  else if (sort === 'downloads') list.sort((a, b) => (b.downloads ?? 0) - (a.downloads ?? 0))
  else if (sort === 'latest') {
    const c = collator()
    list.sort((a, b) => c.compare(String(a.name), String(b.name)))
  }
  if (updatable.size > 0) list.sort((a, b) => Number(recordIn(updatable, b)) - Number(recordIn(updatable, a)))
  return list
}

// The links a record offers, in menu order, each with the address it opens.
export function marketLinks(record, { npmSite, mirrorSite }) {
  const links = []
  if (record.url) links.push({ value: 'github', href: record.url })
  const npm = String(record.npm ?? '').trim()
  if (record.npm != null) {
    links.push({ value: 'npm', href: npm ? `${npmSite}/package/${npm}` : '' })
    links.push({ value: 'mirror', href: npm ? `${mirrorSite}/package/${npm}` : '' })
  }
  return links
}
