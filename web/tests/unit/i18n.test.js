import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import zh from '../../src/i18n/zh.js'
import en from '../../src/i18n/en.js'
import { categoryColor, categoryLabel, formatCount, formatDateTime, locale, setLocale, toggleLocale, translate } from '../../src/i18n/index.js'

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

beforeEach(() => setLocale('zh'))
afterEach(() => localStorage.clear())

describe('text tables', () => {
  it('hold the same keys in the same order with the same placeholders', () => {
    expect(Object.keys(en)).toEqual(Object.keys(zh))
    for (const key of Object.keys(zh)) {
      expect(placeholders(en[key]), key).toEqual(placeholders(zh[key]))
      expect(zh[key].trim(), key).not.toBe('')
      expect(en[key].trim(), key).not.toBe('')
    }
  })

  it.each([
    ['check.found', { n: 3 }, '发现 3 个可更新插件', '3 updatable plugins found'],
    ['update.confirmMsg', { name: 'a', current: '1', latest: '2' }, '确定要更新「a」吗？\n当前版本: 1\n最新版本: 2', 'Update "a"?\nCurrent: 1\nLatest: 2'],
    ['update.normalHint', undefined, '\n\n建议关闭 ZYQ Agent 本体后再进行更新。', '\n\nIt is recommended to close ZYQ Agent before updating.'],
    ['update.done', { name: 'p', version: '2.0.0' }, '「p」已更新到 v2.0.0', '"p" updated to v2.0.0'],
    ['uninstall.confirmMsg', { name: 'p' }, '确定要卸载「p」吗？\n卸载前会自动备份，可在备份管理中恢复。', 'Uninstall "p"?\nA backup is created automatically and can be restored in backup manager.'],
    ['header.langSwitch', undefined, 'EN', '中文'],
    ['bundle.stage.verify', undefined, '校验', 'Verify'],
    ['snapshot.diffLine', { s: 5, c: 4, ok: 1, m: 3, v: 2 }, '快照 5 项 / 当前 4 项：正常 1、缺失 3、版本不同 2', 'Snapshot 5 / current 4: ok 1, missing 3, version mismatch 2'],
    ['repair.noData', undefined, '点击「开始体检」检测 ZYQ 运行环境', 'Click "Run check" to inspect the ZYQ environment'],
    ['app.enabledToggled', { name: 'p', state: '启用' }, '「p」已启用，重启 Agent 后生效', '"p" 启用. Restart Agent to apply'],
    // A count of one reads in the singular.
    ['bundle.pluginCount', { n: 1 }, '1 个插件', '1 plugin'],
    ['bundle.pluginCount', { n: 2 }, '2 个插件', '2 plugins'],
    ['bundle.skillCount', { n: 1 }, '1 个技能', '1 skill'],
    ['bundle.skillCount', { n: 0 }, '0 个技能', '0 skills'],
    ['table.total', { n: 1 }, '共 1 个插件', '1 plugin'],
    ['check.found', { n: 1 }, '发现 1 个可更新插件', '1 updatable plugin found'],
    ['snapshot.applied', { n: 1 }, '已安装 1 个缺失插件', 'Installed 1 missing plugin'],
    ['snapshot.exported', { n: 1, p: '/tmp/s.json' }, '已导出 1 个插件到 /tmp/s.json', 'Exported 1 plugin to /tmp/s.json'],
    ['mcp.appliedNote', { n: 1 }, '已写入 1 个环境变量到 zyq-mcp.json', 'Wrote 1 environment variable to zyq-mcp.json'],
  ])('%s reads as the product says', (key, values, zhText, enText) => {
    expect(translate(key, values)).toBe(zhText)
    setLocale('en')
    expect(translate(key, values)).toBe(enText)
  })

  it('name no folder of another system', () => {
    for (const table of [zh, en]) {
      expect(Object.entries(table).filter(([, text]) => /%APPDATA%|\\zyq-plugin-updater/.test(text))).toEqual([])
    }
  })

  it('names the learned npm registry host and the mirror in the registry choices', () => {
    expect(translate('settings.registryOfficial')).toBe('官方源 registry.test')
    expect(translate('settings.registryMirror')).toMatch(/^国内镜像 \S+（推荐）$/)
  })
})

describe('translate', () => {
  it('falls back to Chinese, then to the key itself', () => {
    setLocale('en')
    expect(translate('no.such.key')).toBe('no.such.key')
    expect(translate('bundle.stage.unpack')).toBe('bundle.stage.unpack')
  })

  it('fills placeholders one name after the other and leaves unknown ones', () => {
    // A value holding a later placeholder of the same call is filled too.
    expect(translate('update.confirmMsg', { name: '{latest}', current: '1', latest: '9' })).toBe(
      '确定要更新「9」吗？\n当前版本: 1\n最新版本: 9',
    )
    expect(translate('update.done', { name: 'x', extra: 1 })).toBe('「x」已更新到 v{version}')
  })

  it.each([['cost$$calc'], ['a$&b'], ["$`pre"], ["post$'"], ['$1']])('inserts %s as written', (value) => {
    expect(translate('uninstall.done', { name: value })).toBe(`「${value}」已卸载`)
  })
})

describe('language', () => {
  it.each([
    ['en', 'en', 'en'],
    ['zh', 'zh', 'zh-CN'],
    ['fr', 'zh', 'zh-CN'],
    ['', 'zh', 'zh-CN'],
    [null, 'zh', 'zh-CN'],
  ])('stored %j starts the page in %s, marked as %s', async (stored, expected, lang) => {
    if (stored !== null) localStorage.setItem('zyq-updater-locale', stored)
    // The markup's own mark, whatever an earlier test left.
    document.documentElement.lang = 'zh-CN'
    vi.resetModules()
    const fresh = await import('../../src/i18n/locale.js')
    expect(fresh.locale.value).toBe(expected)
    // Assistive technology reads the page in the language it is shown in.
    expect(document.documentElement.lang).toBe(lang)
  })

  it('stores the choice and marks the document language', () => {
    toggleLocale()
    expect(locale.value).toBe('en')
    expect(localStorage.getItem('zyq-updater-locale')).toBe('en')
    expect(document.documentElement.lang).toBe('en')
    toggleLocale()
    expect(document.documentElement.lang).toBe('zh-CN')
  })
})

describe('formatCount', () => {
  it.each([
    [null, '—', '—'],
    [undefined, '—', '—'],
    [0, '0', '0'],
    [999, '999', '999'],
    [1000, '1k', '1k'],
    [1050, '1.1k', '1.1k'],
    [1150, '1.1k', '1.1k'],
    [1250, '1.3k', '1.3k'],
    [9999, '10k', '10k'],
    [10000, '1w', '10k'],
    [12345, '1.2w', '12.3k'],
    [99999999, '10000w', '100M'],
    [123456789, '1.2亿', '123.5M'],
    [2500000000, '25亿', '2.5B'],
  ])('%j gives %s in Chinese and %s in English', (value, zhText, enText) => {
    expect(formatCount(value)).toBe(zhText)
    setLocale('en')
    expect(formatCount(value)).toBe(enText)
  })
})

describe('categories', () => {
  it.each([
    ['ui', '#16a085'],
    ['git', '#409eff'],
    ['dev', '#27ae60'],
    ['model', '#27ae60'],
    ['identity', '#27ae60'],
    ['', '#909399'],
    [undefined, '#909399'],
  ])('%j is coloured %s', (id, color) => {
    expect(categoryColor(id)).toBe(color)
  })

  it('labels known ids per language and keeps unknown ones', () => {
    expect(categoryLabel('tools')).toBe('工具')
    expect(categoryLabel('Fun')).toBe('Fun')
    expect(categoryLabel('')).toBe('')
    expect(categoryLabel('language')).toBe('语言')
    setLocale('en')
    expect(categoryLabel('tools')).toBe('Tools')
    expect(categoryLabel('language')).toBe('Language')
  })
})

it('formats the last scan time as zh-CN date and 24-hour time', () => {
  expect(formatDateTime(new Date(2024, 4, 3, 14, 5, 9))).toBe('2024/5/3 14:05:09')
})
