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

  // A failed end reaches a page loaded while the update ran the same way:
  // the user hears why once, and the plugin is still offered for update.
  // The page that started the update hears it from the reply alone.
  const failedEnd = ['update_progress', { plugin_id: 'a', phase: 'failed', percent: 100, message: '其他错误: 文件完整性校验失败：期望 abc，实际 def' }]
  for (const c of [
    { name: 'started before a reload', replies: { check_updates: { value: [core, updatable('a'), plugin('b')], events: [[...failedEnd, 300]] } }, calls: [] },
    {
      name: 'started on this page',
      replies: { is_zyq_running: { value: false }, update_plugin: { error: failedEnd[1].message, delay: 200, events: [[...failedEnd, 50]] } },
      calls: [{ pluginId: 'a', force: false }],
    },
  ]) {
    it(`tells once why an update ${c.name} failed`, async () => {
      const list = [core, updatable('a'), plugin('b')]
      const shell = scenario({ auto_scan_plugins: { value: list }, check_updates: { value: list }, ...c.replies })
      const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale: 'zh', theme: 'dark', reducedMotion: 'reduce' })
      try {
        const card = page.locator('[data-plugin="a"]')
        if (c.calls.length > 0) {
          await card.getByTestId('update-one').click()
          await page.locator('.w-confirm__btn button').filter({ hasText: TEXTS.zh.confirm }).click()
        }
        await toastShown(page, 'error', failedEnd[1].message)
        await card.getByTestId('update-one').waitFor()
        assert.equal(await page.locator('.w-toast').count(), 1)
        assert.equal(await card.getByRole('progressbar').count(), 0)
        assert.deepEqual(await updateCalls(page), c.calls)
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    })
  }
})

// A check that heard nothing about a plugin never says it is up to date.
describe('update check journeys', () => {
  const unanswered = (id) => plugin(id, { check_error: `npm 最新版本查询失败(${id}): http://127.0.0.1:9 请求失败: Connection refused` })
  const answered = (id) => plugin(id, { latest_version: '1.0.0' })
  const cases = [
    {
      name: 'two plugins unanswered',
      locale: 'zh',
      list: [core, unanswered('a'), answered('b'), unanswered('c')],
      toasts: [['warn', '2 个插件未能检查更新']],
      failed: ['a', 'c'],
      tags: { errorTag: '检查出错', checkFailed: '检查失败' },
    },
    {
      name: 'an update found and one plugin unanswered',
      locale: 'en',
      list: [core, updatable('a'), unanswered('b'), answered('c')],
      toasts: [
        ['text', '1 updatable plugin found'],
        ['warn', 'Could not check 1 plugin for updates'],
      ],
      failed: ['b'],
      tags: { errorTag: 'Check error', checkFailed: 'Check failed' },
    },
    {
      name: 'every plugin answered',
      locale: 'zh',
      list: [core, answered('a'), answered('b')],
      toasts: [['success', '所有插件均已是最新版本']],
      failed: [],
      tags: { errorTag: '检查出错', checkFailed: '检查失败' },
    },
  ]
  for (const c of cases) {
    it(`reports a check with ${c.name}`, async () => {
      const shell = scenario({ auto_scan_plugins: { value: c.list }, check_updates: { value: c.list } })
      const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale: c.locale, theme: 'light', reducedMotion: 'reduce' })
      try {
        await page.locator('[data-plugin="a"]').waitFor()
        await page.getByRole('button', { name: c.locale === 'zh' ? '检查更新' : 'Check updates', exact: true }).click()
        for (const [kind, text] of c.toasts) await toastShown(page, kind, text)
        if (c.failed.length > 0) assert.equal(await page.locator('.w-toast--success').count(), 0)
        assert.equal(await page.locator('.w-toast').count(), c.toasts.length)
        for (const record of c.list.filter((p) => p.manifest.type !== 'agent-core')) {
          const card = page.locator(`[data-plugin="${record.manifest.id}"]`)
          const tag = await card.getByTestId('status-tag').textContent()
          if (c.failed.includes(record.manifest.id)) {
            assert.equal(tag, c.tags.errorTag, record.manifest.id)
            assert.equal(await card.getByText(c.tags.checkFailed, { exact: true }).getAttribute('title'), record.check_error)
          } else {
            assert.notEqual(tag, c.tags.errorTag, record.manifest.id)
            assert.equal(await card.getByText(c.tags.checkFailed, { exact: true }).count(), 0)
          }
        }
        await screenshot(page, `check-${c.failed.length}-unanswered-${c.locale}`)
        assert.deepEqual(await accessibilityProblems(page), [])
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    })
  }
})
