import { act, fireEvent, render, screen } from '@testing-library/react'
import { useRef } from 'react'
import { describe, expect, it } from 'vitest'
import { applyScrollFade, useScrollFade } from './scroll-fade'

function list(scrollTop: number): HTMLElement {
  const el = document.createElement('div')
  Object.defineProperty(el, 'scrollTop', { value: scrollTop, configurable: true, writable: true })
  return el
}

describe('scrollFade', () => {
  it.each([
    { scrollTop: 0, mask: '' },
    { scrollTop: 10, mask: 'linear-gradient(to bottom, transparent 0px, black 10px)' },
    { scrollTop: 24, mask: 'linear-gradient(to bottom, transparent 0px, black 24px)' },
    { scrollTop: 200, mask: 'linear-gradient(to bottom, transparent 0px, black 24px)' },
  ])('scrolled by $scrollTop px', ({ scrollTop, mask }) => {
    const el = list(scrollTop)
    applyScrollFade(el)
    expect(el.style.getPropertyValue('mask-image')).toBe(mask)
  })

  it('removes the mask once the list is back at its top', () => {
    const el = list(50)
    applyScrollFade(el)
    el.scrollTop = 0
    applyScrollFade(el)
    expect(el.style.getPropertyValue('mask-image')).toBe('')
  })

  it('follows scroll events of the list it is attached to', () => {
    function List() {
      const ref = useRef<HTMLDivElement>(null)
      useScrollFade(ref)
      return <div ref={ref} data-testid="list" />
    }
    render(<List />)
    const el = screen.getByTestId('list')
    expect(el.style.getPropertyValue('mask-image')).toBe('')
    Object.defineProperty(el, 'scrollTop', { value: 12, configurable: true })
    act(() => {
      fireEvent.scroll(el)
    })
    expect(el.style.getPropertyValue('mask-image')).toContain('black 12px')
  })
})
