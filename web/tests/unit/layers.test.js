import { describe, expect, it } from 'vitest'

// A view draws the state of its area's store and calls its actions; the
// stores alone send commands and tell the user how things went, so what a
// flow says and in which order lives in one place and is tested there.
describe('component boundary', () => {
  const sources = import.meta.glob('../../src/components/**/*.{js,vue}', { query: '?raw', import: 'default', eager: true })
  const SIDE_EFFECTS = [
    ['the command wrappers', /from\s+['"][^'"]*\/api\/(?:index|bridge|commands|events|bundles|mcp)\.js['"]/],
    ['the bridge', /\binvoke\(|\blisten\(/],
    ['toasts', /\buseToast\b/],
    ['confirms', /\buseConfirm\b/],
  ]

  it.each(Object.keys(sources))('%s leaves commands, toasts and confirms to the stores', (path) => {
    const found = SIDE_EFFECTS.filter(([, pattern]) => pattern.test(sources[path])).map(([name]) => name)
    expect(found).toEqual([])
  })
})
