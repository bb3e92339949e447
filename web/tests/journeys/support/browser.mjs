import { existsSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'
import { chromium } from 'playwright-core'

const CHROMIUM = '/usr/bin/chromium'

// Debian's chromium may still be installing on a fresh machine.
async function waitForChromium() {
  for (let i = 0; i < 300 && !existsSync(CHROMIUM); i++) await sleep(2000)
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is not installed`)
}

// Playwright gives the browser a temporary profile of its own (it refuses a
// --user-data-dir argument) and removes it on close.
export async function launchBrowser() {
  await waitForChromium()
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  return {
    browser,
    close: () => browser.close(),
  }
}
