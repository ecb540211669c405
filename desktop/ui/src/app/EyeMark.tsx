import { useId } from 'react'

/** The product's eye, in the theme's colours; every drawing has its own gradient ids. */
export function EyeMark({ size = 18, className }: { size?: number; className?: string }) {
  const uid = useId().replace(/:/g, '')
  const glow = `eye-glow-${uid}`
  const wash = `eye-wash-${uid}`
  const sheen = `eye-sheen-${uid}`
  return (
    <svg
      data-testid="eye-mark"
      viewBox="0 0 200 200"
      width={size}
      height={size}
      aria-hidden="true"
      className={className}
    >
      <defs>
        <radialGradient id={glow} cx="50%" cy="50%" r="50%">
          <stop offset="0%" stopColor="#FFE8DC" />
          <stop offset="45%" style={{ stopColor: 'var(--eye-glow)' }} />
          <stop offset="65%" style={{ stopColor: 'var(--eye-iris)' }} />
          <stop offset="78%" style={{ stopColor: 'var(--eye-band-1)' }} />
          <stop offset="83%" style={{ stopColor: 'var(--eye-band-2)' }} />
          <stop offset="87%" style={{ stopColor: 'var(--eye-band-3)' }} />
          <stop offset="100%" style={{ stopColor: 'var(--eye-edge)' }} />
        </radialGradient>
        <linearGradient id={wash} x1="0%" y1="0%" x2="100%" y2="0%">
          <stop offset="0%" stopColor="#C03020" stopOpacity="0.55" />
          <stop offset="35%" stopColor="#C03020" stopOpacity="0" />
        </linearGradient>
        <radialGradient id={sheen} cx="42%" cy="40%" r="25%">
          <stop offset="0%" style={{ stopColor: '#FFFFFF', stopOpacity: 'var(--eye-sheen)' }} />
          <stop offset="100%" stopColor="#FFFFFF" stopOpacity="0" />
        </radialGradient>
      </defs>
      <circle cx="100" cy="100" r="88" fill={`url(#${glow})`} />
      <circle cx="100" cy="100" r="68" fill={`url(#${wash})`} style={{ opacity: 'var(--eye-wash-core)' }} />
      <circle cx="100" cy="100" r="88" fill={`url(#${wash})`} style={{ opacity: 'var(--eye-wash-disc)' }} />
      <circle cx="100" cy="100" r="88" fill="none" style={{ stroke: 'var(--eye-rim)' }} strokeWidth="2" />
      <circle cx="88" cy="86" r="18" fill={`url(#${sheen})`} />
    </svg>
  )
}
