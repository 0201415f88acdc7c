// Decorative animated lattice behind the page.
export function Backdrop() {}

export default Backdrop;
