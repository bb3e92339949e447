import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { accessibilityProblems, inEveryLook } from './support/accessibility.mjs'
import { scenario } from './support/fakeShell.mjs'
import { openPage, screenshot, servePageForJourneys, settled, toastShown } from './support/page.mjs'

const CHECK = { available: true, current_version: '1.14.1', latest_version: '1.15.0' }
const TEMP_PATH = '/run/user/1000/zyq-update-Xa81/zyq-plugin-updater'
const DOWNLOADED = { ...CHECK, download_percent: 100, download_phase: 'done', download_message: '下载完成，请安装', is_downloaded: true, temp_path: TEMP_PATH }

const served = servePageForJourneys()

const float = (page) => page.getByTestId('auto-update-float')
// The card enters with a short animation; checks of its colours wait for it.
const floatSettled = (page) =>
  page.waitForFunction(() => {
    const card = document.querySelector('[data-testid="auto-update-float"]')
    return card && getComputedStyle(card).opacity === '1' && getComputedStyle(card).transform === 'none'
  })
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__zyqEmit(n, JSON.stringify(p)), [name, payload])

describe('automatic-update journey', () => {
  it('shows the background update, its download and installs the downloaded release', async () => {
    const shell = scenario({ launch_auto_update: { value: null } }, { auto_update_check: [CHECK] })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await float(page).getByText('发现新版本').waitFor()
      assert.equal(await float(page).getByTestId('auto-update-latest').textContent(), 'v1.15.0')
      await float(page).getByRole('button', { name: '稍后提醒' }).waitFor()

      await emit(page, 'auto_update_progress', { percent: 35, phase: 'download', message: '正在下载 1.15.0 (35%)' })
      const bar = float(page).getByRole('progressbar', { name: '下载进度' })
      await float(page).getByText('正在下载 1.15.0 (35%)').waitFor()
      assert.equal(await bar.getAttribute('aria-valuenow'), '35')
      await page.waitForFunction(() => {
        const fill = document.querySelector('.auto-update-float__bar')
        return Math.abs(fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width - 0.35) < 0.01
      })
      await floatSettled(page)
      await screenshot(page, 'auto-update-progress')
      assert.deepEqual(await accessibilityProblems(page), [])

      await emit(page, 'auto_update_done', { temp_path: TEMP_PATH })
      await float(page).getByText('下载完成，准备安装').waitFor()
      await float(page).getByRole('button', { name: '立即安装' }).click()
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'launch_auto_update'))
      const sent = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'launch_auto_update'))
      assert.deepEqual(sent, [{ cmd: 'launch_auto_update', args: { tempPath: TEMP_PATH } }])

      await float(page).getByRole('button', { name: '关闭' }).click()
      await float(page).waitFor({ state: 'detached' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('passes the accessibility checks in every language and theme, downloading and ready', async () => {
    const shell = scenario({ get_auto_update_state: { value: DOWNLOADED } })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell })
    try {
      await inEveryLook(page, async ({ look }) => {
        await float(page).getByRole('button', { name: '立即安装' }).waitFor()
        await page.getByTestId('empty').waitFor()
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-content')).opacity === '1')
        await floatSettled(page)
        assert.deepEqual(await accessibilityProblems(page), [], `ready, ${look}`)
        await emit(page, 'auto_update_progress', { percent: 70, phase: 'download' })
        await float(page).getByText('正在下载...').waitFor()
        assert.deepEqual(await accessibilityProblems(page), [], `downloading, ${look}`)
        await screenshot(page, `auto-update-${look.replace(', ', '-')}`)
        // A newer release found again: the card offers only the small reminder button.
        await emit(page, 'auto_update_check', { available: true, current_version: '1.14.1', latest_version: '1.16.0' })
        await float(page).getByRole('button', { name: '稍后提醒' }).waitFor()
        assert.deepEqual(await accessibilityProblems(page), [], `found, ${look}`)
      })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})

// The settings dialog's check of the program's own version: only a manifest
// that was read says "up to date"; a check that learned nothing says why.
describe('program update check journeys', () => {
  const unchecked = { available: false, current_version: '1.14.1', latest_version: null, changelog: [], release_url: null, is_mandatory: false }
  const cases = [
    {
      name: 'a check that reached no manifest',
      locale: 'zh',
      reply: { ...unchecked, check_error: "版本清单请求失败: Couldn't connect to server" },
      labels: { settings: '设置', check: '检查更新' },
      toast: ['error', "未能检查程序更新：版本清单请求失败: Couldn't connect to server"],
    },
    {
      name: 'a manifest that offers nothing newer',
      locale: 'en',
      reply: { ...unchecked, latest_version: '1.14.1' },
      labels: { settings: 'Settings', check: 'Check for updates' },
      toast: ['success', 'Up to date (v1.14.1)'],
    },
  ]
  for (const c of cases) {
    it(`reports ${c.name}`, async () => {
      const shell = scenario({ check_self_update: { value: c.reply } })
      const { page, problems, close } = await openPage(served.browser, served.url, { shell, locale: c.locale, theme: 'light', reducedMotion: 'reduce' })
      try {
        await page.getByTestId('empty').waitFor()
        await page.locator('[data-testid="header-tools"]').getByRole('button', { name: c.labels.settings, exact: true }).click()
        const dialog = page.getByRole('dialog')
        await dialog.waitFor()
        await settled(page)
        await dialog.getByRole('button', { name: c.labels.check, exact: true }).click()
        await toastShown(page, ...c.toast)
        assert.equal(await page.locator('.w-toast').count(), 1)
        if (c.toast[0] !== 'success') assert.equal(await page.locator('.w-toast--success').count(), 0)
        assert.equal(await page.evaluate(() => window.__calls.filter((call) => call.cmd === 'self_update').length), 0)
        await screenshot(page, `program-check-${c.toast[0]}-${c.locale}`)
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    })
  }
})
