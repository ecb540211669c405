/** The look of floating menus that sit above the page's own surfaces. */
export const raisedSurface =
  'border border-border bg-raised dark:bg-raised/85 backdrop-blur-sm shadow-xl shadow-elevation-shadow ring-1 ring-elevation-ring'
