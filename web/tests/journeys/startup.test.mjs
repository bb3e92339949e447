import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { accessibilityProblems, inEveryLook } from './support/accessibility.mjs'
import { plugin, scenario } from './support/fakeShell.mjs'
import { BREAKPOINTS, commands, firstCharacterDrawsInColour, openPage, screenshot, servePageForJourneys, toastShown } from './support/page.mjs'

const TEXTS = {
  zh: { emptyTitle: '还没有发现插件', autoScan: '自动扫描', autoDone: '自动扫描完成', title: '插件升级管理', loading: '正在启动…' },
  en: { emptyTitle: 'No plugins found yet', autoScan: 'Auto scan', autoDone: 'Auto scan complete', title: 'Plugin Updater', loading: 'Starting…' },
}
const PAGE_BACKGROUND = { dark: 'rgb(11, 15, 25)', light: 'rgb(241, 245, 249)' }
const DOCUMENT_LANGUAGE = { zh: 'zh-CN', en: 'en' }

// Toasts enter with a short animation; a check of their colours waits for it.
const toastsSettled = (page) =>
  page.waitForFunction(() => [...document.querySelectorAll('.w-toast')].every((el) => getComputedStyle(el).opacity === '1'))

const served = servePageForJourneys()

describe('start-up journey', () => {
  // One page walks the start-up in every size, language and theme: each look
  // is a fresh load of the same page, so the start-up runs again each time.
  it('finds nothing, then scans from the empty state, in every look and size', async () => {
    const shell = scenario({ auto_scan_plugins: { value: [] } })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      for (const [size, viewport] of Object.entries(BREAKPOINTS)) {
        await page.setViewportSize(viewport)
        await inEveryLook(page, async ({ locale, theme, look }) => {
          const where = `${look}, ${size}`
          const t = TEXTS[locale]
          const empty = page.getByTestId('empty')
          await empty.getByText(t.emptyTitle).waitFor()
          assert.equal(await page.locator('.header-bar__title').textContent(), t.title, where)
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme, where)
          assert.equal(await page.evaluate(() => document.documentElement.lang), DOCUMENT_LANGUAGE[locale], where)
          assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), PAGE_BACKGROUND[theme], where)
          const padding = await page.locator('.app-content').evaluate((el) => getComputedStyle(el).paddingLeft)
          assert.equal(padding, viewport.width >= 768 ? '24px' : '16px', where)
          assert.deepEqual(
            (await commands(page)).filter((c) => !c.startsWith('listen:') && c !== '__app_version'),
            [
              'get_config',
              'list_catalog_plugins',
              'get_kept_undo_copies',
              'get_auto_update_state',
              'get_catalog_trust',
              'auto_scan_plugins',
              'get_config',
            ],
            where,
          )
          // The entrance animation leaves the content in place.
          await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
          await screenshot(page, `startup-empty-${locale}-${theme}-${size}`)
          assert.deepEqual(await accessibilityProblems(page), [], where)

          await empty.getByRole('button', { name: t.autoScan }).click()
          await toastShown(page, 'success', t.autoDone)
          await toastsSettled(page)
          await screenshot(page, `startup-rescan-toast-${locale}-${theme}-${size}`)
          assert.deepEqual(await accessibilityProblems(page), [], where)
        })
      }
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('scans, checks and subscribes to deep links when plugins are found', async () => {
    const shell = scenario({
      list_catalog_plugins: { value: [{ name: 'market-a', category: 'tools', stars: 1200 }] },
      auto_scan_plugins: { value: [plugin('zyq-agent-core', { manifest: { type: 'agent-core' } }), plugin('a')] },
      // Every status tag: updatable, failed check, latest, switched off (on a built-in plugin).
      check_updates: {
        value: [
          plugin('zyq-agent-core', { manifest: { type: 'agent-core' } }),
          plugin('a', { update_available: true, latest_version: '2.0.0' }),
          plugin('b', { check_error: 'GitHub 限流' }),
          plugin('c', { manifest: { enabled: false }, bundled: true }),
        ],
      },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await page.getByTestId('plugin-table').waitFor({ state: 'attached' })
      await page.waitForFunction(() => window.__calls.some((c) => c.args?.event === 'deep-link-action'))
      const sent = (await commands(page)).filter((c) => !c.startsWith('listen:') || c === 'listen:deep-link-action')
      const asked = new Set(['__app_version', 'get_auto_update_state', 'get_catalog_trust', 'get_kept_undo_copies'])
      assert.deepEqual(sent.filter((c) => !asked.has(c)), [
        'get_config',
        'list_catalog_plugins',
        'auto_scan_plugins',
        'get_config',
        'check_updates',
        'listen:deep-link-action',
      ])
      await inEveryLook(page, async ({ look }) => {
        await page.getByTestId('plugin-table').waitFor({ state: 'attached' })
        assert.deepEqual(await accessibilityProblems(page), [], look)
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('shows the loading state while the scan runs', async () => {
    const shell = scenario({ auto_scan_plugins: { never: true } })
    const { page, close } = await openPage(served.browser, served.url, { shell, reducedMotion: 'reduce' })
    try {
      await inEveryLook(page, async ({ locale, theme, look }) => {
        await page.getByTestId('loading').getByText(TEXTS[locale].loading).waitFor()
        if (theme === 'dark') await screenshot(page, `startup-loading-${locale}`)
        assert.deepEqual(await accessibilityProblems(page), [], look)
      })
    } finally {
      await close()
    }
  })

  for (const [size, viewport] of Object.entries(BREAKPOINTS)) {
    it(`shows a failed scan and a rejected catalog signature above the market (${size})`, async () => {
      const shell = scenario(
        {
          list_catalog_plugins: { value: [{ name: 'market-a' }] },
          auto_scan_plugins: { error: '其他错误: 未找到 ZYQ 安装目录' },
        },
        { catalog_status: [{ sig_valid: false, source: 'cache' }] },
      )
      const { page, problems, close } = await openPage(served.browser, served.url, { shell, viewport })
      try {
        await page.getByTestId('error-alert').getByText('其他错误: 未找到 ZYQ 安装目录').waitFor()
        await page.getByTestId('sig-warning').waitFor()
        assert.equal(await page.getByTestId('empty').count(), 0)
        // The warning opens with "⚠️": a font must draw it, not an empty box.
        assert.equal(await firstCharacterDrawsInColour(page.getByTestId('sig-warning').locator('span')), true)
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
        await screenshot(page, `startup-scan-failed-${size}`)
        const scans = async () => (await commands(page)).filter((c) => c === 'auto_scan_plugins').length
        const alert = page.getByTestId('error-alert')
        await alert.getByRole('button').click()
        await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'auto_scan_plugins').length === 2)
        // The retry's failure is told by an error toast and stays in the alert.
        await toastShown(page, 'error', '其他错误: 未找到 ZYQ 安装目录')
        await alert.getByRole('button', { disabled: false }).waitFor()
        await alert.getByText('其他错误: 未找到 ZYQ 安装目录').waitFor()
        assert.equal(await scans(), 2)

        await inEveryLook(page, async ({ locale, theme, look }) => {
          await page.getByTestId('error-alert').waitFor()
          await page.getByTestId('sig-warning').waitFor()
          await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
          if (size === 'phone') await screenshot(page, `startup-scan-failed-${locale}-${theme}`)
          assert.deepEqual(await accessibilityProblems(page), [], look)
        })
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    })
  }

  it('asks for a first scan when a deep link wants an update check', async () => {
    const shell = scenario({}, { 'deep-link-action': ['check-updates'] })
    const { page, close } = await openPage(served.browser, served.url, { shell, theme: 'light' })
    try {
      await toastShown(page, 'warn', '请先扫描插件目录')
      await screenshot(page, 'deep-link-needs-scan')
      await inEveryLook(page, async ({ look }) => {
        await toastShown(page, 'warn')
        await toastsSettled(page)
        assert.deepEqual(await accessibilityProblems(page), [], look)
      })
    } finally {
      await close()
    }
  })

  it('ends on the error alert over the empty state in a plain browser', async () => {
    const { page, problems, close } = await openPage(served.browser, served.url, {})
    try {
      await page.getByTestId('error-alert').waitFor()
      await page.getByTestId('empty').waitFor()
      await screenshot(page, 'preview-mode')
      await inEveryLook(page, async ({ look }) => {
        await page.getByTestId('error-alert').waitFor()
        await page.getByTestId('empty').waitFor()
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
        assert.deepEqual(await accessibilityProblems(page), [], look)
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
