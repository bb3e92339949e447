import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { accessibilityProblems } from './support/accessibility.mjs'
import { plugin, scenario } from './support/fakeShell.mjs'
import { BREAKPOINTS, openPage, screenshot, servePageForJourneys, settled } from './support/page.mjs'

const served = servePageForJourneys()

// Whether an element shows its whole text: nothing is cut off or replaced
// by an ellipsis.
const wholeText = (locator) => locator.evaluate((el) => el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1)

describe('layout journeys', () => {
  it('shows a market name whole beside two tags', async () => {
    const installed = plugin('zyq-weather-pro', { update_available: true, latest_version: '2.0.0' })
    const shell = scenario({
      list_catalog_plugins: { value: [{ name: 'zyq-weather-pro', category: 'tools', stars: 10, downloads: 20, desc_zh: '天气', npm: 'zyq-weather-pro' }] },
      auto_scan_plugins: { value: [installed] },
      check_updates: { value: [installed] },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell, viewport: BREAKPOINTS.desktop })
    try {
      await page.getByTestId('tab-market').click()
      const card = page.getByTestId('market-card').filter({ hasText: 'zyq-weather-pro' })
      await card.locator('.tag').nth(1).waitFor()
      assert.ok(await wholeText(card.locator('h3')), 'the name is cut')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  it('hides a header tooltip once a dialog opens under the resting pointer', async () => {
    const { page, problems, close } = await openPage(served.browser, served.url, { shell: scenario() })
    try {
      await page.getByTestId('empty').waitFor()
      const button = page.locator('[data-testid="header-tools"]').getByRole('button', { name: '设置', exact: true })
      const tip = page.locator('[data-testid="header-tools"] .w-btn__tip').filter({ hasText: '设置' })
      // The window keeps a button hovered while the pointer rests, whatever
      // opens above it; the browser is told to hold the hover the same way.
      const cdp = await page.context().newCDPSession(page)
      await cdp.send('DOM.enable')
      await cdp.send('CSS.enable')
      const { root } = await cdp.send('DOM.getDocument', { depth: -1 })
      const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '[data-testid="header-tools"] .w-btn-wrap' })
      for (const nodeId of nodeIds) await cdp.send('CSS.forcePseudoState', { nodeId, forcedPseudoClasses: ['hover'] })
      await page.waitForFunction((el) => getComputedStyle(el).visibility === 'visible', await tip.elementHandle())
      await button.focus()
      await page.keyboard.press('Enter')
      await page.getByRole('dialog').waitFor()
      // The tip fades out; judge it once the fades have ended.
      await settled(page)
      assert.equal(await tip.evaluate((el) => getComputedStyle(el).visibility), 'hidden')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  for (const [size, viewport] of Object.entries({ phone: BREAKPOINTS.phone, desktop: BREAKPOINTS.desktop })) {
    it(`shows an install's waiting line whole and without a band of its own (${size})`, async () => {
      const shell = scenario({
        get_config: { value: { plugin_directory: '/home/user/.zyq/profiles/web' } },
        list_catalog_plugins: { value: [{ name: 'zyq-plugin-notes', npm: 'zyq-plugin-notes' }] },
        list_install_targets: { value: ['/home/user/.zyq/profiles/web'] },
        install_plugin: { never: true },
      })
      const { page, problems, close } = await openPage(served.browser, served.url, { shell, viewport, theme: 'light' })
      try {
        // Narrow windows offer the tabs in a bar at the bottom, the market first.
        await (size === 'phone' ? page.locator('.plugin-table__bottom-tab').first() : page.getByTestId('tab-market')).click()
        await page.getByTestId('market-card').getByRole('button', { name: '安装' }).click()
        await page.getByRole('dialog').getByRole('button', { name: '安装' }).click()
        const row = page.getByTestId('install-running').locator('.w-loading__row')
        await row.waitFor()
        assert.ok(await wholeText(row), 'the waiting line is cut')
        const [ground, dialogGround] = await row.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el.closest('.w-dialog__card')).backgroundColor])
        assert.ok(ground === 'rgba(0, 0, 0, 0)' || ground === dialogGround, `the line lies on ${ground}`)
        await screenshot(page, `market-install-waiting-${size}`)
        // On a phone the tab bar beneath the mask leaves the checker undecided.
        if (size === 'desktop') assert.deepEqual(await accessibilityProblems(page), [])
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    })
  }

  it('keeps the automatic-update card clear of the bottom tab bar on a narrow page', async () => {
    const shell = scenario({
      get_auto_update_state: { value: { available: true, current_version: '1.14.1', latest_version: '1.15.0', download_phase: 'idle', download_percent: 0 } },
      auto_scan_plugins: { value: [plugin('zyq-weather')] },
      check_updates: { value: [plugin('zyq-weather')] },
    })
    const { page, problems, close } = await openPage(served.browser, served.url, { shell, viewport: BREAKPOINTS.phone })
    try {
      const card = page.getByTestId('auto-update-float')
      await card.waitFor()
      await settled(page)
      // Both are measured where they come to rest: the tab bar at the foot of
      // the window and neither moving from one frame to the next (a slow
      // machine may still be laying the page out when the card appears).
      const atRest = () =>
        page.evaluate(async () => {
          const bar = document.querySelector('.plugin-table__bottom')
          const float = document.querySelector('[data-testid=auto-update-float]')
          if (!bar || !float) return false
          const place = () => [bar, float].map((el) => JSON.stringify(el.getBoundingClientRect()))
          const before = place()
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
          const after = place()
          return before.every((rect, i) => rect === after[i]) && Math.abs(bar.getBoundingClientRect().bottom - innerHeight) < 1
        })
      const deadline = Date.now() + 30000
      while (!(await atRest())) {
        if (Date.now() > deadline) assert.fail('the tab bar never came to rest at the foot of the window')
      }
      const [cardBox, barBox] = await Promise.all([card.boundingBox(), page.locator('.plugin-table__bottom').boundingBox()])
      assert.ok(cardBox.y + cardBox.height <= barBox.y, `the card ends at ${cardBox.y + cardBox.height}, the tab bar begins at ${barBox.y}`)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  for (const [size, viewport] of Object.entries(BREAKPOINTS)) {
    for (const locale of ['zh', 'en']) {
      it(`lays the settings out without a sideways scroll (${size}, ${locale})`, async () => {
        const { page, problems, close } = await openPage(served.browser, served.url, { shell: scenario(), viewport, locale })
        try {
          // The empty state's second button opens the settings at every width.
          await page.getByTestId('empty').locator('button').nth(1).click()
          const body = page.getByRole('dialog').locator('.w-dialog__body')
          await body.waitFor()
          await settled(page)
          const [scrollWidth, clientWidth] = await body.evaluate((el) => [el.scrollWidth, el.clientWidth])
          assert.ok(scrollWidth <= clientWidth, `the body is ${scrollWidth} px wide in ${clientWidth} px`)
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      })
    }
  }
})
