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
  zh: { title: '快照与离线打包', export: '导出', exported: '已导出 2 个插件到 /tmp/zyq-snapshot.json', preview: '预览差异', diff: '快照 3 项 / 当前 2 项：正常 1、缺失 1、版本不同 1' },
  en: { title: 'Snapshots & offline packing', export: 'Export', exported: 'Exported 2 plugins to /tmp/zyq-snapshot.json', preview: 'Preview diff', diff: 'Snapshot 3 / current 2: ok 1, missing 1, version mismatch 1' },
}

const APPLIED = {
  zh: { toast: '已安装 1 个缺失插件，1 个失败', items: ['zyq-weather — 已安装 zyq-weather@1.2.0', 'zyq-notes — 已跳过: 快照中无 npm 包名', 'zyq-git — 失败: npm install 失败: 404'] },
  en: { toast: 'Installed 1 missing plugin, 1 failed', items: ['zyq-weather — installed: 已安装 zyq-weather@1.2.0', 'zyq-notes — skipped: 快照中无 npm 包名', 'zyq-git — failed: npm install 失败: 404'] },
}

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

describe('snapshot journey', () => {
  for (const locale of ['zh', 'en']) {
    for (const theme of ['dark', 'light']) {
      it(`exports a snapshot and previews it from the header (${locale}, ${theme})`, async () => {
        const entry = (id, version) => ({ id, name: id, version, npmName: id, githubRepo: '' })
        const shell = scenario({
          pick_save_file: { value: '/tmp/zyq-snapshot.json' },
          pick_file: { value: '/tmp/zyq-snapshot.json' },
          snapshot_export: { value: { path: '/tmp/zyq-snapshot.json', count: 2 } },
          snapshot_preview: {
            value: { missing: [entry('zyq-weather', '1.2.0')], versionMismatch: [entry('zyq-notes', '0.9.0')], okCount: 1, currentCount: 2, snapshotCount: 3 },
            answerWhen: '__previewSeen',
          },
        })
        const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale, theme })
        try {
          const t = TEXTS[locale]
          await page.getByTestId('empty').waitFor()
          await page.getByTestId('open-snapshot').click()
          const dialog = page.getByRole('dialog', { name: t.title })
          await dialog.waitFor()

          await dialog.getByRole('button', { name: t.export, exact: true }).click()
          await toastShown(page, 'success', t.exported)

          await dialog.getByRole('button', { name: t.preview }).click()
          await dialog.locator('.w-loading').waitFor()
          await page.evaluate(() => {
            window.__previewSeen = true
          })
          await dialog.getByTestId('snapshot-diff').getByText(t.diff).waitFor()
          assert.equal((await dialog.getByTestId('snapshot-diff').locator('li').allTextContents()).map((s) => s.trim()).join('|'), 'zyq-weather 1.2.0')
          assert.deepEqual(
            (await commands(page)).filter((c) => c.startsWith('pick_') || c.startsWith('snapshot_')),
            ['pick_save_file', 'snapshot_export', 'pick_file', 'snapshot_preview'],
          )
          await screenshot(page, `snapshot-preview-${locale}-${theme}`)
          assert.deepEqual(await accessibilityProblems(page), [])
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      })

      it(`installs the missing plugins of a snapshot and lists them at once (${locale}, ${theme})`, async () => {
        const shell = scenario({
          pick_file: { value: '/tmp/zyq-snapshot.json' },
          snapshot_apply: {
            value: [
              { id: 'zyq-weather', name: 'zyq-weather', status: 'installed', detail: '已安装 zyq-weather@1.2.0' },
              { id: 'zyq-notes', name: 'zyq-notes', status: 'skipped', detail: '快照中无 npm 包名' },
              { id: 'zyq-git', name: 'zyq-git', status: 'failed', detail: 'npm install 失败: 404' },
            ],
          },
          scan_plugins: { value: [plugin('zyq-weather')] },
        })
        const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale, theme })
        try {
          const t = { ...TEXTS[locale], ...APPLIED[locale] }
          await page.getByTestId('empty').waitFor()
          await page.getByTestId('open-snapshot').click()
          const dialog = page.getByRole('dialog', { name: t.title })
          await dialog.getByTestId('snapshot-apply').click()
          await toastShown(page, 'error', t.toast)
          const items = dialog.getByTestId('snapshot-applied').locator('li')
          await items.first().waitFor()
          assert.deepEqual((await items.allTextContents()).map((s) => s.trim()), t.items)
          // The list and the header's counts hold the new plugin without a rescan by hand.
          await page.getByTestId('header-counts').waitFor()
          assert.deepEqual(
            (await page.evaluate(() => window.__calls)).filter((c) => c.cmd === 'scan_plugins').map((c) => c.args),
            [{ directory: '/home/user/.zyq/profiles/default' }],
          )
          assert.equal(await page.locator('[data-plugin="zyq-weather"]').count(), 1)
          await screenshot(page, `snapshot-apply-${locale}-${theme}`)
          assert.deepEqual(await accessibilityProblems(page), [])
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      })
    }
  }

  // The file just previewed is used by Install missing only while the dialog
  // stays open; the preview card names it.
  it('asks for the file to install from once the dialog has closed after a preview', async () => {
    const shell = scenario({
      pick_file: { sequence: [{ value: '/home/alice/Documents/zyq-snapshot-laptop.json' }, { value: '/home/alice/Documents/zyq-snapshot-office.json' }] },
      snapshot_preview: { value: { missing: [{ id: 'zyq-weather', name: 'zyq-weather', version: '1.2.0' }], versionMismatch: [], okCount: 0, currentCount: 0, snapshotCount: 1 } },
      snapshot_apply: { value: [{ id: 'zyq-notes', name: 'zyq-notes', status: 'skipped', detail: '快照中无 npm 包名' }] },
    })
    const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale: 'en', theme: 'dark' })
    try {
      await page.getByTestId('empty').waitFor()
      await page.getByTestId('open-snapshot').click()
      const dialog = page.getByRole('dialog', { name: TEXTS.en.title })
      await dialog.getByTestId('snapshot-preview').click()
      const file = dialog.getByTestId('snapshot-preview-file')
      await file.getByText('Previewed file: /home/alice/Documents/zyq-snapshot-laptop.json', { exact: true }).waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      await page.getByTestId('open-snapshot').click()
      await file.getByText('Previewed file: /home/alice/Documents/zyq-snapshot-laptop.json', { exact: true }).waitFor()
      await dialog.getByTestId('snapshot-apply').click()
      await toastShown(page, 'warn', 'Installed 0 missing plugins')
      const sent = (await page.evaluate(() => window.__calls)).filter((c) => c.cmd.startsWith('pick_') || c.cmd.startsWith('snapshot_'))
      assert.deepEqual(
        sent.map((c) => [c.cmd, c.args.path ?? '']),
        [
          ['pick_file', ''],
          ['snapshot_preview', '/home/alice/Documents/zyq-snapshot-laptop.json'],
          ['pick_file', ''],
          ['snapshot_apply', '/home/alice/Documents/zyq-snapshot-office.json'],
        ],
      )
      assert.deepEqual(await accessibilityProblems(page), [])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  // What the page knew of updates survives what the scan cannot know: an
  // apply that brought nothing in does not rescan, and a rescan keeps it.
  it('keeps the known updates through an apply of the file just previewed and a rescan', async () => {
    const weather = plugin('zyq-weather')
    const checked = plugin('zyq-weather', { update_available: true, latest_version: '2.0.0' })
    const shell = scenario({
      auto_scan_plugins: { value: [weather, plugin('zyq-notes')] },
      check_updates: { value: [checked, plugin('zyq-notes')] },
      scan_plugins: { value: [weather, plugin('zyq-notes')] },
      pick_file: { value: '/tmp/zyq-snapshot.json' },
      snapshot_preview: { value: { missing: [], versionMismatch: [], okCount: 0, currentCount: 2, snapshotCount: 1 } },
      snapshot_apply: { value: [{ id: 'zyq-git', name: 'zyq-git', status: 'skipped', detail: '快照中无 npm 包名' }] },
    })
    const { page, problems, close } = await openPage(chromium.browser, server.url, { shell, locale: 'zh', theme: 'dark' })
    try {
      const counts = page.getByTestId('header-counts')
      await counts.getByText('1 可更新').waitFor()
      await page.getByTestId('open-snapshot').click()
      const dialog = page.getByRole('dialog', { name: TEXTS.zh.title })
      await dialog.getByTestId('snapshot-preview').click()
      await dialog.getByTestId('snapshot-diff').waitFor()
      await dialog.getByTestId('snapshot-apply').click()
      await toastShown(page, 'warn', '已安装 0 个缺失插件')
      assert.deepEqual(
        (await commands(page)).filter((c) => c.startsWith('pick_') || c.startsWith('snapshot_') || c === 'scan_plugins'),
        ['pick_file', 'snapshot_preview', 'snapshot_apply'],
      )
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      assert.deepEqual((await counts.locator('.tag').allTextContents()).map((s) => s.trim()), ['2 插件', '1 可更新'])

      await page.locator('.header-bar__main').filter({ hasText: '自动扫描' }).click()
      await toastShown(page, 'success', '自动扫描完成')
      assert.deepEqual((await counts.locator('.tag').allTextContents()).map((s) => s.trim()), ['2 插件', '1 可更新'])
      assert.equal(await page.locator('[data-plugin="zyq-weather"]').getByTestId('update-one').count(), 1)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
