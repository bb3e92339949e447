import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'
import { setLocale } from '../../src/i18n/index.js'

const CHECK = { available: true, current_version: '1.14.1', latest_version: '1.15.0' }

beforeAll(async () => {
  await import('../../src/components/selfUpdate/AutoUpdateFloat.vue')
}, 60000)

let wrapper
beforeEach(() => {
  vi.resetModules()
  preferReducedMotion()
  setLocale('zh')
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  removeFakeShell()
  vi.restoreAllMocks()
})

// The card over a store that follows the shell's events, as the page starts it.
async function mountFloat(replies = {}) {
  const shell = installFakeShell({ get_auto_update_state: ok({ available: false }), ...replies })
  const { useSelfUpdateStore } = await import('../../src/store/selfUpdate.js')
  const store = useSelfUpdateStore()
  const AutoUpdateFloat = (await import('../../src/components/selfUpdate/AutoUpdateFloat.vue')).default
  wrapper = mount(AutoUpdateFloat, { attachTo: document.body })
  store.watchAutoUpdate()
  await settle()
  const emit = async (name, payload) => {
    shell.emit(name, payload)
    await settle(2)
  }
  return { shell, store, emit }
}

const card = () => document.querySelector('[data-testid="auto-update-float"]')
const text = () => card()?.textContent.replace(/\s+/g, ' ').trim()
// Buttons by the name a reader hears: the label, else the text.
const buttons = () => [...card().querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent.trim())
const button = (name) => [...card().querySelectorAll('button')][buttons().indexOf(name)]

describe('automatic-update float', () => {
  it('stays hidden until a check finds a version, then offers only a later reminder', async () => {
    const { emit } = await mountFloat()
    expect(card()).toBeNull()
    await emit('auto_update_check', { ...CHECK, available: false })
    expect(card()).toBeNull()

    await emit('auto_update_check', CHECK)
    expect(text()).toContain('发现新版本')
    expect(card().querySelector('[data-testid="auto-update-current"]').textContent).toBe('v1.14.1')
    expect(card().querySelector('[data-testid="auto-update-latest"]').textContent).toBe('v1.15.0')
    expect(card().querySelector('[role="progressbar"]')).toBeNull()
    expect(buttons()).toEqual(['关闭', '稍后提醒'])
    expect(card().getAttribute('lang')).toBe('zh-CN')
  })

  it('follows the download with its percent, then switches to the ready row and installs', async () => {
    const { shell, emit } = await mountFloat({ launch_auto_update: ok(null) })
    await emit('auto_update_check', CHECK)
    await emit('auto_update_progress', { percent: 42, phase: 'download', message: '已下载 4.2 MB / 10 MB' })
    const bar = card().querySelector('[role="progressbar"]')
    expect(bar.getAttribute('aria-valuenow')).toBe('42')
    expect(bar.firstElementChild.style.width).toBe('42%')
    expect(text()).toContain('已下载 4.2 MB / 10 MB')
    await emit('auto_update_progress', { percent: 60 })
    expect(card().querySelector('[role="progressbar"]').firstElementChild.style.width).toBe('60%')
    expect(text()).toContain('正在下载...')
    expect(button('立即安装')).toBeUndefined()

    await emit('auto_update_done', { temp_path: '/run/user/1/zyq-update/zyq-plugin-updater' })
    expect(card().querySelector('[role="progressbar"]')).toBeNull()
    expect(card().querySelector('[data-testid="auto-update-ready"]').textContent).toContain('下载完成，准备安装')
    expect(buttons()).toEqual(['关闭', '立即安装'])
    button('立即安装').click()
    await settle()
    expect(shell.calls.filter((c) => c.cmd === 'launch_auto_update')).toEqual([
      { cmd: 'launch_auto_update', args: { tempPath: '/run/user/1/zyq-update/zyq-plugin-updater' } },
    ])
    // The installer takes over on its own; the card stays as it was.
    expect(buttons()).toEqual(['关闭', '立即安装'])
  })

  it.each([['关闭'], ['稍后提醒']])('hides on "%s" through later progress and comes back when the download is done', async (label) => {
    const { emit } = await mountFloat()
    await emit('auto_update_check', CHECK)
    button(label).click()
    await settle(2)
    expect(card()).toBeNull()
    await emit('auto_update_progress', { percent: 80, phase: 'download' })
    expect(card()).toBeNull()
    await emit('auto_update_done', { temp_path: '/tmp/zyq-update/setup' })
    expect(button('立即安装')).toBeDefined()
  })

  it('shows the install button at once when the page starts after the download', async () => {
    await mountFloat({
      get_auto_update_state: ok({ ...CHECK, download_percent: 100, download_phase: 'done', is_downloaded: true, temp_path: '/tmp/zyq-update/setup' }),
    })
    expect(card().querySelector('[data-testid="auto-update-ready"]')).not.toBeNull()
    expect(buttons()).toEqual(['关闭', '立即安装'])
  })

  it('shows and logs a refused launch and keeps the button for another try', async () => {
    const { shell } = await mountFloat({
      get_auto_update_state: ok({ ...CHECK, download_phase: 'done', is_downloaded: true, temp_path: '/tmp/zyq-update/setup' }),
      launch_auto_update: fail('安装文件校验失败'),
    })
    button('立即安装').click()
    await settle()
    expect(console.error).toHaveBeenCalledWith('安装失败:', '安装文件校验失败')
    const { useToast } = await import('../../src/kit/index.js')
    expect(useToast().toasts.map((t) => [t.type, t.text]).at(-1)).toEqual(['error', '安装文件校验失败'])
    button('立即安装').click()
    await settle()
    expect(shell.commands().filter((c) => c === 'launch_auto_update')).toHaveLength(2)
  })

  it('shows empty versions as a lone "v" and nothing without an available update', async () => {
    const { store, emit } = await mountFloat()
    await emit('auto_update_check', { available: true, current_version: '', latest_version: null })
    expect(card().querySelector('[data-testid="auto-update-current"]').textContent).toBe('v')
    expect(card().querySelector('[data-testid="auto-update-latest"]').textContent).toBe('v')
    store.autoUpdateState = { ...store.autoUpdateState, available: false }
    await settle(2)
    expect(store.showAutoUpdateFloat).toBe(true)
    expect(card()).toBeNull()
  })
})
