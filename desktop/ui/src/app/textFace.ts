/** The face the page's text is set in (its first entry in the theme's font stack). */
export const TEXT_FACE = '1em Geist'
/** The longest the first render waits for that face: one that never loads must not hold the page. */
export const TEXT_FACE_WAIT_MS = 1000

/** The part of the document's font set that boot uses. */
export type BootFonts = Pick<FontFaceSet, 'load'>

/**
 * Settles once the text face has loaded, failed, or the wait is over. Laid
 * out before the face is there, the whole page would be measured and shaped
 * in fallback fonts first and all over again when the face arrives.
 */
export function loadTextFace(fonts: BootFonts | undefined, waitMs: number = TEXT_FACE_WAIT_MS): Promise<void> {
  if (!fonts) return Promise.resolve()
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, waitMs)
    const done = () => {
      clearTimeout(timer)
      resolve()
    }
    try {
      fonts.load(TEXT_FACE).then(done, done)
    } catch {
      done()
    }
  })
}
