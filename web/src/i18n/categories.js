import { locale } from './locale.js'

export const CATEGORY_LABELS = {
  ui: { zh: '界面', en: 'UI' },
  usage: { zh: '使用', en: 'Usage' },
  theme: { zh: '主题', en: 'Theme' },
  model: { zh: '模型', en: 'Model' },
  identity: { zh: '身份', en: 'Identity' },
  session: { zh: '会话', en: 'Session' },
  memory: { zh: '记忆', en: 'Memory' },
  tools: { zh: '工具', en: 'Tools' },
  browser: { zh: '浏览器', en: 'Browser' },
  vision: { zh: '视觉', en: 'Vision' },
  voice: { zh: '语音', en: 'Voice' },
  docs: { zh: '文档', en: 'Docs' },
  skill: { zh: '技能', en: 'Skill' },
  workflow: { zh: '工作流', en: 'Workflow' },
  git: { zh: 'Git', en: 'Git' },
  notify: { zh: '通知', en: 'Notify' },
  dev: { zh: '开发', en: 'Dev' },
  security: { zh: '安全', en: 'Security' },
  remote: { zh: '远程', en: 'Remote' },
  market: { zh: '市场', en: 'Market' },
  fun: { zh: '娱乐', en: 'Fun' },
  language: { zh: '语言', en: 'Language' },
}

export const CATEGORY_PALETTE = [
  '#409eff', '#67c23a', '#e6a23c', '#f56c6c', '#909399', '#9b59b6', '#1abc9c',
  '#e74c3c', '#3498db', '#f39c12', '#2ecc71', '#e91e63', '#00bcd4', '#8e44ad',
  '#d35400', '#16a085', '#c0392b', '#2980b9', '#7f8c8d', '#27ae60', '#f1c40f',
]

// The label of a category id in the current language; unknown ids (compared
// exactly) are shown as they are.
export function categoryLabel(id) {
  if (!id) return ''
  const labels = Object.hasOwn(CATEGORY_LABELS, id) ? CATEGORY_LABELS[id] : null
  return labels ? labels[locale.value] ?? labels.zh : id
}

// The badge colour of a category id: a stable 32-bit string hash into the
// palette, so the same id always gets the same colour.
export function categoryColor(id) {
  if (!id) return '#909399'
  let h = 0
  for (const ch of id) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0
  return CATEGORY_PALETTE[h % CATEGORY_PALETTE.length]
}

// The inline style of a category badge: the colour as text, with translucent
// background and border.
export function categoryBadgeStyle(id) {
  const color = categoryColor(id)
  return { color, background: `${color}1f`, borderColor: `${color}55` }
}
