import { NotYetAvailablePage } from "@/layout/frame";

// Stand-in for the views of areas that are not built yet: a plain notice, no fake content.
export default NotYetAvailablePage;
