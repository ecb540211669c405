import { useCallback, useLayoutEffect, useRef, useState, type ComponentProps } from 'react'
import { cn } from '@/lib/cn'
import { Input, Tooltip, TooltipContent, TooltipTrigger } from '@/ui'
import { middleEllipsis } from './paths'

export type TextMeasurer = (text: string, font: string) => number

let canvas: HTMLCanvasElement | null = null

/** Text width in a font, by the web view's canvas; null where there is none. */
function canvasMeasurer(): TextMeasurer | null {
  if (typeof document === 'undefined' || /jsdom/i.test(navigator.userAgent)) return null
  canvas ??= document.createElement('canvas')
  const context = canvas.getContext('2d')
  if (!context) return null
  return (text, font) => {
    context.font = font
    return context.measureText(text).width
  }
}

type PathInputProps = Omit<ComponentProps<'input'>, 'value'> & { value: string; measure?: TextMeasurer | null }

/** A path field that, while not being edited, shortens a path too wide for it in the middle. */
export function PathInput({ value, className, measure, onFocus, onBlur, onPointerEnter, ...props }: PathInputProps) {
  const ref = useRef<HTMLInputElement>(null)
  const [focused, setFocused] = useState(false)
  const [shortened, setShortened] = useState<string | null>(null)
  const [overflowing, setOverflowing] = useState(false)
  const [tip, setTip] = useState(false)

  const recompute = useCallback(() => {
    const el = ref.current
    const measurer = measure === undefined ? canvasMeasurer() : measure
    if (!el || !measurer || value === '' || el === document.activeElement) {
      setShortened(null)
      return
    }
    const style = getComputedStyle(el)
    const room = el.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0')
    const font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
    if (!(room > 0) || measurer(value, font) <= room) {
      setShortened(null)
      return
    }
    setShortened(middleEllipsis(value, (s) => measurer(s, font) <= room))
  }, [measure, value])

  useLayoutEffect(() => {
    if (!focused) recompute()
  }, [focused, recompute])

  useLayoutEffect(() => {
    const el = ref.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const watch = new ResizeObserver(() => {
      if (el !== document.activeElement) recompute()
    })
    watch.observe(el)
    return () => watch.disconnect()
  }, [recompute])

  const overlay = !focused && shortened !== null
  const input = (
    <div className="relative min-w-0 flex-1">
      <Input
        ref={ref}
        value={value}
        data-overflowing={overflowing ? '' : undefined}
        className={cn(overlay && 'text-transparent', className)}
        onFocus={(e) => {
          setFocused(true)
          setShortened(null)
          setOverflowing(false)
          onFocus?.(e)
        }}
        onBlur={(e) => {
          setFocused(false)
          onBlur?.(e)
        }}
        onPointerEnter={(e) => {
          const el = e.currentTarget
          if (el !== document.activeElement) setOverflowing(el.scrollWidth > el.clientWidth || shortened !== null)
          onPointerEnter?.(e)
        }}
        {...props}
      />
      {overlay && (
        <span
          data-testid="path-overlay"
          aria-hidden="true"
          className={cn(
            'pointer-events-none absolute inset-y-0 left-0 right-0 flex items-center overflow-hidden px-3 whitespace-pre',
            className,
          )}
        >
          {shortened}
        </span>
      )}
    </div>
  )
  return (
    <Tooltip open={tip && overflowing && !focused} onOpenChange={setTip}>
      <TooltipTrigger asChild>{input}</TooltipTrigger>
      <TooltipContent className="max-w-[min(48rem,calc(100vw-4rem))] font-mono text-xs break-all">{value}</TooltipContent>
    </Tooltip>
  )
}
