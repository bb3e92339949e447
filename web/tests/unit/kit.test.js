import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { errorText } from '../../src/api/errorText.js'
import { ICON_NAMES, WButton, WConfirmHost, WDialog, WIcon, placeMenu, useActionSheet, useConfirm, useTheme, useToast } from '../../src/kit/index.js'
import { afterFirstFrame } from '../../src/kit/firstFrame.js'
import { fadeIn, popIn, pressDown, pressUp, staggerIn } from '../../src/kit/motion.js'
import { allowMotion, preferReducedMotion } from './support/fakeShell.js'

const mounted = []
function mountHere(component, options = {}) {
  const wrapper = mount(component, { attachTo: document.body, ...options })
  mounted.push(wrapper)
  return wrapper
}

beforeEach(() => preferReducedMotion())
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
  document.body.innerHTML = ''
  useToast().clear()
  useConfirm().cancel()
  vi.useRealTimers()
})

const pressEscape = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

describe('toasts', () => {
  it('keeps the newest three; a pushed-out toast timer changes nothing', () => {
    vi.useFakeTimers()
    const toast = useToast()
    const first = toast.success('1')
    toast.text('2')
    toast.warn('3')
    toast.error('4')
    expect(toast.toasts.map((t) => t.text)).toEqual(['2', '3', '4'])
    expect(first).toBe(toast.toasts[0].id - 1)
    vi.advanceTimersByTime(2000)
    expect(toast.toasts.map((t) => t.text)).toEqual(['3', '4'])
    vi.advanceTimersByTime(1000)
    expect(toast.toasts).toEqual([])
  })

  it('holds a loading toast until hidden or pushed out', () => {
    vi.useFakeTimers()
    const toast = useToast()
    const id = toast.loading('请稍候')
    vi.advanceTimersByTime(60000)
    expect(toast.toasts.map((t) => t.type)).toEqual(['loading'])
    toast.text('a', 0)
    toast.text('b', 0)
    toast.text('c', 0)
    expect(toast.toasts.some((t) => t.id === id)).toBe(false)
    toast.hide(id)
    toast.hide(9999)
    expect(toast.toasts).toHaveLength(3)
  })
})

describe('confirm and action sheet', () => {
  it('settles a replaced confirmation with false', async () => {
    const { confirm, accept, state } = useConfirm()
    const first = confirm({ title: 'a' })
    const second = confirm({ title: 'b' })
    await expect(first).resolves.toBe(false)
    expect(state.value.title).toBe('b')
    accept()
    await expect(second).resolves.toBe(true)
    expect(state.value).toBeNull()
  })

  it('settles a replaced action sheet with null and a pick with its value', async () => {
    const { actionSheet, pick } = useActionSheet()
    const first = actionSheet({ items: [{ value: 'x', label: 'X' }] })
    const second = actionSheet({ items: [] })
    pick('y')
    await expect(first).resolves.toBeNull()
    await expect(second).resolves.toBe('y')
  })
})

function dialogHarness({ busy = false, count = 1 } = {}) {
  const open = Array.from({ length: count }, () => ref(true))
  const wrapper = mountHere(
    defineComponent({
      setup: () => () =>
        open.map((flag, i) =>
          h(WDialog, {
            modelValue: flag.value,
            'onUpdate:modelValue': (v) => (flag.value = v),
            title: `d${i}`,
            busy,
          }),
        ),
    }),
  )
  return { open, wrapper }
}

describe('dialogs', () => {
  it('closes every open dialog on one Escape', async () => {
    const { open } = dialogHarness({ count: 2 })
    await nextTick()
    const heard = vi.fn()
    document.addEventListener('keydown', heard)
    pressEscape()
    await nextTick()
    expect(open.map((f) => f.value)).toEqual([false, false])
    expect(document.querySelectorAll('.w-dialog')).toHaveLength(0)
    expect(heard).not.toHaveBeenCalled()
    document.removeEventListener('keydown', heard)
  })

  it('ignores Escape and mask clicks while busy but not its close button', async () => {
    const { open } = dialogHarness({ busy: true })
    await nextTick()
    pressEscape()
    document.querySelector('.w-dialog__mask').click()
    document.querySelector('.w-dialog__wrap').click()
    await nextTick()
    expect(open[0].value).toBe(true)
    document.querySelector('.w-dialog__close').click()
    await nextTick()
    expect(open[0].value).toBe(false)
  })

  it('cancels a confirmation and closes the dialog beneath with one Escape', async () => {
    const { open } = dialogHarness()
    mountHere(WConfirmHost)
    const answer = useConfirm().confirm({ title: '确认', message: '确定？', type: 'danger' })
    await nextTick()
    expect(document.querySelectorAll('.w-dialog')).toHaveLength(2)
    expect(document.querySelector('.w-btn--warn').textContent).toBe('确定')
    pressEscape()
    await expect(answer).resolves.toBe(false)
    expect(open[0].value).toBe(false)
  })

  it('answers true only through the confirm button', async () => {
    mountHere(WConfirmHost)
    const answer = useConfirm().confirm({ message: 'x', confirmText: '确认更新' })
    await nextTick()
    const buttons = [...document.querySelectorAll('.w-dialog__foot button')]
    expect(buttons.map((b) => b.textContent)).toEqual(['取消', '确认更新'])
    buttons[1].click()
    await expect(answer).resolves.toBe(true)
  })
})

describe('buttons and icons', () => {
  it('shows a spinner instead of the icon and reports no clicks while loading', async () => {
    const wrapper = mountHere(WButton, { props: { icon: 'refresh', loading: true }, attrs: { title: '检查更新' } })
    const button = wrapper.get('button')
    expect(button.find('.weui-primary-loading').exists()).toBe(true)
    expect(button.find('svg').exists()).toBe(false)
    expect(button.attributes('aria-busy')).toBe('true')
    expect(button.attributes('title')).toBeUndefined()
    expect(wrapper.get('.w-btn__tip').text()).toBe('检查更新')
    await button.trigger('click')
    expect(wrapper.emitted('click')).toBeUndefined()
    await wrapper.setProps({ loading: false })
    await wrapper.get('button').trigger('click')
    expect(wrapper.emitted('click')).toHaveLength(1)
  })

  it('draws every icon of the set and info for unknown names', () => {
    expect(ICON_NAMES).toHaveLength(40)
    const info = mountHere(WIcon, { props: { name: 'info' } }).html()
    expect(mountHere(WIcon, { props: { name: 'no-such-icon' } }).html()).toBe(info)
    for (const name of ICON_NAMES) {
      const svg = mountHere(WIcon, { props: { name, size: 20 } }).get('svg')
      expect(svg.attributes('aria-hidden')).toBe('true')
      expect(svg.element.children.length).toBeGreaterThan(0)
    }
  })
})

describe('motion', () => {
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

  // A motion that starts while another runs on the same elements takes them
  // over: whatever the order, an element that ends at rest is left to its
  // style rules, never frozen part way.
  it.each([
    ['a press released after it settled', [pressDown, 200, pressUp]],
    ['a press released half-way', [pressDown, 40, pressUp]],
    ['an entrance started again half-way', [staggerIn, 150, staggerIn]],
    ['an entrance cut short by one of fewer properties', [popIn, 100, fadeIn]],
  ])('leaves no inline style after %s', async (_, steps) => {
    allowMotion()
    document.body.innerHTML = '<div class="m"></div><div class="m"></div>'
    const elements = [...document.querySelectorAll('.m')]
    for (const step of steps) {
      if (typeof step === 'number') await wait(step)
      else step(elements)
    }
    await wait(900)
    expect(elements.map((el) => el.getAttribute('style') ?? '')).toEqual(['', ''])
  })
})

describe('menu placement', () => {
  const viewport = { width: 1000, height: 800 }
  it.each([
    ['below the trigger', { top: 100, bottom: 130, left: 50, right: 150 }, 'left', { top: 136, left: 50 }],
    ['above near the bottom', { top: 700, bottom: 730, left: 50, right: 150 }, 'left', { top: 700 - 172 - 6, left: 50 }],
    ['right-aligned', { top: 100, bottom: 130, left: 500, right: 600 }, 'right', { top: 136, left: 432 }],
    ['inside the right edge', { top: 100, bottom: 130, left: 950, right: 990 }, 'left', { top: 136, left: 1000 - 168 - 8 }],
    ['inside the left edge', { top: 100, bottom: 130, left: 0, right: 40 }, 'right', { top: 136, left: 8 }],
  ])('opens %s', (_name, trigger, align, expected) => {
    expect(placeMenu({ trigger, itemCount: 4, align, viewport })).toEqual({ ...expected, minWidth: 168 })
  })

  it('keeps 8 px from the top when there is no room above either', () => {
    const trigger = { top: 60, bottom: 90, left: 10, right: 60 }
    expect(placeMenu({ trigger, itemCount: 30, viewport }).top).toBe(8)
  })
})

describe('theme', () => {
  function systemDark(dark) {
    window.matchMedia = (query) => ({ matches: query.includes('dark') ? dark : false, media: query })
  }

  it.each([
    ['auto', true, 'light'],
    ['auto', false, 'dark'],
    ['dark', false, 'light'],
    ['light', false, 'dark'],
  ])('toggles from %s (system dark: %s) to %s', (from, dark, to) => {
    systemDark(dark)
    const { theme, setTheme, toggleTheme } = useTheme()
    setTheme(from)
    toggleTheme()
    expect(theme.value).toBe(to)
    expect(localStorage.getItem('zyq-updater-theme')).toBe(to)
  })

  it('marks the document for each theme', () => {
    const { setTheme } = useTheme()
    setTheme('light')
    expect(document.documentElement.dataset.theme).toBe('light')
    expect(document.body.getAttribute('data-weui-theme')).toBe('light')
    expect(document.body.getAttribute('data-weui-mode')).toBe('care')
    setTheme('auto')
    expect(document.body.hasAttribute('data-weui-theme')).toBe(false)
    expect(document.documentElement.dataset.theme).toBe('auto')
  })

  it.each([['light'], ['dark'], ['auto'], ['blue'], [null]])('reads the stored value %j', async (stored) => {
    if (stored) localStorage.setItem('zyq-updater-theme', stored)
    else localStorage.removeItem('zyq-updater-theme')
    vi.resetModules()
    const { readStoredTheme } = await import('../../src/kit/theme.js')
    expect(readStoredTheme()).toBe(['light', 'dark', 'auto'].includes(stored) ? stored : 'dark')
  })
})

describe('first frame', () => {
  // Runs the work with the page shown or not, and animation frames coming or
  // not, and reports when it ran (in ms of fake time) and how often.
  async function runs({ visible, frames }) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame', 'Date'] })
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visible ? 'visible' : 'hidden')
    if (!frames) vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
    const at = []
    const start = Date.now()
    afterFirstFrame(() => at.push(Date.now() - start), 100)
    const ranAtOnce = at.length
    await vi.advanceTimersByTimeAsync(500)
    vi.restoreAllMocks()
    return { ranAtOnce, at }
  }

  it.each([
    ['a hidden page builds at once', { visible: false, frames: false }, 1, (at) => expect(at).toEqual([0])],
    ['a shown page builds after its first frame', { visible: true, frames: true }, 0, (at) => expect(at[0]).toBeLessThan(100)],
    ['without frames the build waits only so long', { visible: true, frames: false }, 0, (at) => expect(at).toEqual([100])],
  ])('%s, once', async (_, page, atOnce, when) => {
    const { ranAtOnce, at } = await runs(page)
    expect(ranAtOnce).toBe(atOnce)
    expect(at).toHaveLength(1)
    when(at)
  })
})

describe('errorText', () => {
  it.each([
    [undefined, 'fb'],
    [null, 'fb'],
    ['', 'fb'],
    ['其他错误: 未找到插件: x', '其他错误: 未找到插件: x'],
    [new Error('boom'), 'boom'],
    [new Error(''), 'fb'],
    [42, '42'],
  ])('%j gives %j', (reason, text) => {
    expect(errorText(reason, 'fb')).toBe(text)
  })
})

describe('kit boundary', () => {
  // The kit draws and animates; commands reach the program through the stores
  // only, so a kit piece can be used and tested without a shell.
  const sources = import.meta.glob('../../src/kit/**/*.{js,vue}', { query: '?raw', import: 'default', eager: true })

  it.each(Object.keys(sources))('%s imports nothing of the command API', (path) => {
    expect(sources[path]).not.toMatch(/from\s+['"][^'"]*\/api\//)
  })
})
