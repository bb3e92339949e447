import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { accessibilityProblems } from './support/accessibility.mjs'
import { launchBrowser } from './support/browser.mjs'
import { startStaticServer } from './support/staticServer.mjs'
import { plugin, scenario } from './support/fakeShell.mjs'
import { DIST, commands, openPage, screenshot, toastShown } from './support/page.mjs'

const TEXTS = {
  zh: { confirm: '确认更新', kill: '强杀 ZYQ 进程并更新', done: '「a」已更新到 v2.0.0', killed: '已强制结束 1 个 ZYQ 进程' },
  en: { confirm: 'Update now', kill: 'Kill ZYQ processes & update', done: '"a" updated to v2.0.0', killed: 'Killed 1 ZYQ process(es)' },
}

const core = plugin('zyq-agent-core', { manifest: { type: 'agent-core', name: 'Agent' } })
const updatable = (id) => plugin(id, { update_available: true, latest_version: '2.0.0', category: 'tools', release_notes: 'fixes' })

let server
let chromium

before(async () => {
  if (!existsSync(join(DIST, 'index.html'))) execFileSync('npm', ['run', 'build', '--silent'], { cwd: join(DIST, '..'), stdio: 'inherit' })
  server = await startStaticServer(DIST)
  chromium = await launchBrowser()
})
after(async () => {
  await chromium?.close()
  await server?.close()
})

const updateCalls = async (page) => (await page.evaluate(() => window.__calls)).filter((c) => c.cmd === 'update_plugin').map((c) => c.args)

describe('update journeys', () => {
  for (const locale of ['zh', 'en']) {
    for (const theme of ['dark', 'light']) {
      it(`updates one plugin with progress (${locale}, ${theme})`, async () => {
        const list = [core, updatable('a'), plugin('b')]
        const shell = scenario({
          auto_scan_plugins: { value: list },
          check_updates: { value: list },
          is_zyq_running: { value: false },
          update_plugin: { value: '2.0.0', answerWhen: '__progressSeen' },
        })
        const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale, theme, reducedMotion: 'reduce' })
        try {
          const t = TEXTS[locale]
          const card = page.locator('[data-plugin="a"]')
          await card.getByTestId('update-one').click()
          // The update replaces the plugin's files: its confirm warns.
          const confirmButton = page.locator('.w-confirm__btn button').filter({ hasText: t.confirm })
          assert.match(await confirmButton.getAttribute('class'), /\bw-btn--warn\b/)
          await confirmButton.click()
          await card.getByRole('progressbar').waitFor()
          await screenshot(page, `update-one-progress-${locale}-${theme}`)
          await page.evaluate(() => {
            window.__progressSeen = true
          })
          await toastShown(page, 'success', t.done)
          await card.getByTestId('update-one').waitFor({ state: 'detached' })
          assert.match(await card.getByTestId('latest-version').textContent(), /v2\.0\.0/)
          assert.deepEqual(await updateCalls(page), [{ pluginId: 'a', force: false }])
          assert.deepEqual(await accessibilityProblems(page), [])
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      })

      it(`updates a plugin after stopping the running product (${locale}, ${theme})`, async () => {
        const list = [core, updatable('a'), updatable('c'), plugin('b')]
        const shell = scenario({
          auto_scan_plugins: { value: list },
          check_updates: { value: list },
          is_zyq_running: { value: true },
          kill_zyq_processes: { value: 1 },
          update_plugin: { value: '2.0.0', delay: 100 },
        })
        const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale, theme, reducedMotion: 'reduce' })
        try {
          const t = TEXTS[locale]
          const card = page.locator('[data-plugin="a"]')
          await card.getByTestId('update-one').click()
          await page.locator('.w-confirm__btn').getByText(t.kill).click()
          await page.getByText(t.killed).waitFor()
          await toastShown(page, 'success', t.done)
          assert.deepEqual(await updateCalls(page), [{ pluginId: 'a', force: false }])
          await card.getByTestId('update-one').waitFor({ state: 'detached' })
          assert.equal(await page.locator('[data-plugin="c"]').getByTestId('update-one').count(), 1)
          assert.ok((await commands(page)).includes('kill_zyq_processes'))
          await screenshot(page, `update-after-kill-${locale}-${theme}`)
          assert.deepEqual(await accessibilityProblems(page), [])
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      })
    }
  }

  // The page loaded again while an update ran: its end reaches the new page
  // only as the update's last progress event.
  it('shows the true version when an update started before a reload ends', async () => {
    const list = [core, updatable('a'), plugin('b')]
    const shell = scenario({
      auto_scan_plugins: { value: list },
      check_updates: { value: list, events: [['update_progress', { plugin_id: 'a', phase: 'complete', percent: 100, message: '更新完成！' }, 300]] },
      scan_plugins: { value: [core, plugin('a', { manifest: { current_version: '2.0.0' } }), plugin('b')] },
    })
    const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale: 'zh', theme: 'dark', reducedMotion: 'reduce' })
    try {
      const card = page.locator('[data-plugin="a"]')
      await toastShown(page, 'success', TEXTS.zh.done)
      await card.getByTestId('update-one').waitFor({ state: 'detached' })
      assert.match(await card.locator('.plugin-card__versions').textContent(), /v2\.0\.0/)
      assert.deepEqual(
        (await page.evaluate(() => window.__calls)).filter((c) => c.cmd === 'scan_plugins').map((c) => c.args),
        [{ directory: '/home/user/.zyq/profiles/default' }],
      )
      assert.deepEqual(await updateCalls(page), [])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
